// The page side of the page-host bridge: commands go out as one JSON message and come
// back as a JSON text; events come in through window.__veskEvent.

interface VeskHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vesk?: VeskHandler } };
    __VESK_WINDOW__?: { label?: string };
    __veskEvent?: (name: string, payloadJson: string) => void;
  }
}

export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

function handler(): VeskHandler {
  const h = window.webkit?.messageHandlers?.vesk;
  if (!h) throw new Error('no bridge to the host');
  return h;
}

function parseReply(reply: unknown): unknown {
  if (typeof reply !== 'string') return reply ?? null;
  return reply === '' ? null : JSON.parse(reply);
}

/** Calls a command; resolves with its parsed JSON reply, rejects with its error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let reply: unknown;
  try {
    reply = await handler().postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
  return parseReply(reply) as T;
}

const listeners = new Map<string, Set<Handler>>();

// The host passes the payload as its JSON text; a value handed over as it is also serves.
function payloadOf(payloadJson: unknown): unknown {
  if (payloadJson === undefined || payloadJson === '') return null;
  if (typeof payloadJson !== 'string') return payloadJson;
  try {
    return JSON.parse(payloadJson);
  } catch {
    return payloadJson;
  }
}

function deliver(name: string, payloadJson: string): void {
  const set = listeners.get(name);
  if (!set) return;
  const payload = payloadOf(payloadJson);
  for (const h of [...set]) h(payload);
}

/**
 * Listens for an event; resolves once the host took the subscription (or refused it)
 * with the function that ends it.
 */
export async function listen(event: string, h: Handler): Promise<Unlisten> {
  window.__veskEvent = deliver;
  let set = listeners.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(h);
  if (first) {
    try {
      await invoke('plugin:event|listen', { event });
    } catch {
      // delivery then simply never comes
    }
  }
  return () => {
    const current = listeners.get(event);
    if (!current || !current.delete(h) || current.size > 0) return;
    listeners.delete(event);
    invoke('plugin:event|unlisten', { event }).catch(() => undefined);
  };
}

/** The label of this window, "main" or "welcome". */
export function windowLabel(): string {
  return window.__VESK_WINDOW__?.label ?? 'main';
}

/** Moves the window with the pointer, from the press that is under way. */
export function startDragging(): void {
  invoke('plugin:window|start_dragging').catch(() => undefined);
}

/** The attribute that marks an element as the window's drag region. */
export const DRAG_REGION = 'data-vesk-drag-region';

/** Watches the drag region: a press starts dragging, a double click toggles maximize. */
export function watchDragRegion(): void {
  const inRegion = (e: MouseEvent) => e.target instanceof Element && e.target.closest(`[${DRAG_REGION}]`) !== null;
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || !inRegion(e)) return;
    startDragging();
  });
  document.addEventListener('dblclick', (e) => {
    if (!inRegion(e)) return;
    invoke('plugin:window|internal_toggle_maximize').catch(() => undefined);
  });
}
