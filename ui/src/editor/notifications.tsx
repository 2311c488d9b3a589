// Warnings and infos that carry a detail or actions, in the top right corner until closed.
import { useStore } from "@nanostores/preact";
import { $notifications, closeNotification, runNotificationAction, type ErrorEntry } from "../notices";

function NotificationCard({ entry }: { entry: ErrorEntry }) {
  return (
    <article class={`notification ${entry.severity}`} data-testid="notification">
      <h3>{entry.title}</h3>
      {entry.detail && <p class="error-detail">{entry.detail}</p>}
      <div class="error-actions">
        {entry.actions?.map((action) => (
          <button key={action.label} type="button" class={action.primary ? "primary" : undefined} onClick={() => void runNotificationAction(entry, action)}>
            {action.label}
          </button>
        ))}
        <button type="button" aria-label="Close" onClick={() => closeNotification(entry.id)}>
          Close
        </button>
      </div>
    </article>
  );
}

export function Notifications() {
  const entries = useStore($notifications);
  if (entries.length === 0) return null;
  return (
    <div class="notifications" role="status" data-testid="notifications">
      {entries.map((entry) => (
        <NotificationCard key={entry.id} entry={entry} />
      ))}
    </div>
  );
}
