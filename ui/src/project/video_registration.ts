// The clips of an opened project's video layers, registered with the backend again: a saved
// `videoId` names a clip only in the session that imported it, so a reopened layer would ask for
// frames of a video the backend no longer (or never) knew.
import { errorText, invoke } from "../bridge";
import { videoLayerOf } from "../document/video_layer";
import { updateItem, walkAll, type Items } from "../document/tree";

export interface RegisteredClips {
  items: Items;
  failures: Map<string, string>; // the clips that could not be registered: path to error text
}

// Every video path of the stack (groups and masks included) is imported once and its layers take
// the id it answers. An embedded project holds its clips itself, so a clip it cannot open fails
// the whole open; elsewhere the layer keeps its saved fields and the clip is noted as missing.
export async function registerVideoLayers(items: Items, embedded: boolean): Promise<RegisteredClips> {
  const users = new Map<string, string[]>();
  walkAll(items, (item) => {
    if (item.kind !== "effect" || item.parameters.sourceKind !== "video") return;
    const path = item.parameters.videoPath;
    if (typeof path === "string" && path !== "") users.set(path, [...(users.get(path) ?? []), item.id]);
  });
  const answers = await Promise.all(
    [...users.keys()].map(async (path) => {
      try {
        const answer = await invoke("import_video_layer", { path });
        const video = videoLayerOf(answer);
        if (!video) throw `import_video_layer answered no video description: ${JSON.stringify(answer)}`;
        return { path, videoId: video.videoId };
      } catch (error) {
        return { path, error: errorText(error) };
      }
    }),
  );
  let next = items;
  const failures = new Map<string, string>();
  for (const answer of answers) {
    if (answer.error !== undefined) {
      if (embedded) throw `Embedded project video is corrupt or unavailable: ${answer.error}`;
      failures.set(answer.path, answer.error);
      continue;
    }
    const videoId = answer.videoId;
    for (const id of users.get(answer.path)!)
      next = updateItem(next, id, (item) =>
        item.kind === "effect" && item.parameters.videoId !== videoId ? { ...item, parameters: { ...item.parameters, videoId } } : item,
      );
  }
  return { items: next, failures };
}
