import { listen } from "./shell";
import type { EventName, EventPayloads } from "./types";

/**
 * Listens to one of the core's events; the handler gets the payload alone. Resolves with the
 * operation that removes the listener.
 */
export function onEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<() => void> {
  return listen(event, (payload) => handler(payload as EventPayloads[E]));
}
