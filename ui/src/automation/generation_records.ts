// The generation and smart-mask calls running as jobs, by job id: cancelling the job or stopping
// its client's control ends the work itself at once instead of waiting for its outcome.
export interface GenerationRecord {
  id: string | number; // the AI request id, or the smart-mask request id
  kind: "ai" | "mask";
  clientId: string;
  cancelled: boolean;
  cancel: () => Promise<unknown>;
}

const running = new Map<string, GenerationRecord>();

// Runs `work` with its record kept for as long as it runs.
export async function whileRecorded<T>(jobId: string, record: Omit<GenerationRecord, "cancelled">, work: () => Promise<T>): Promise<T> {
  running.set(jobId, { ...record, cancelled: false });
  try {
    return await work();
  } finally {
    running.delete(jobId);
  }
}

export async function cancelGeneration(jobId: string): Promise<void> {
  const record = running.get(jobId);
  if (!record || record.cancelled) return;
  record.cancelled = true;
  await record.cancel();
}
