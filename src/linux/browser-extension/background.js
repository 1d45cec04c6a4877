// Answers the agent, through its native host, with the active tab of the window the member
// last focused, its address and title only while that window has the focus. A private
// window's address leaves the browser only when the agent's query says private windows are
// included.
const HOST = "ai.vesk.desktop";
// The host refuses longer messages; the site is in the first part of an address.
const MAX_ADDRESS = 2048;
const MAX_TITLE = 1024;
// A host that ends is started again after a pause that doubles with each quick end, so a
// host that cannot start does not spin; one that lived a while is retried at once.
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 5 * 60 * 1000;
const LIVED_MS = 30 * 1000;

let port = null;
let retryMs = RETRY_FIRST_MS;
let retryTimer = null;

// At most `max` UTF-16 units of `text`, never half of a surrogate pair: the browser would
// send the lone half as an escape no strict JSON reader takes.
function cut(text, max) {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

function connect() {
  if (port) return;
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
  const started = Date.now();
  const own = chrome.runtime.connectNative(HOST);
  port = own;
  own.onMessage.addListener(answer);
  own.onDisconnect.addListener(() => {
    void chrome.runtime.lastError;
    if (port !== own) return;
    port = null;
    const delay = Date.now() - started >= LIVED_MS ? RETRY_FIRST_MS : retryMs;
    retryMs = Math.min(delay * 2, RETRY_MAX_MS);
    // A worker stopped meanwhile forgets the timer; a focus change or the next start wakes it.
    retryTimer = setTimeout(() => {
      retryTimer = null;
      connect();
    }, delay);
  });
}

async function answer(query) {
  if (!query || !Number.isSafeInteger(query.id)) return;
  const reply = {id: query.id, focused: false, private: false};
  try {
    const win = await chrome.windows.getLastFocused({populate: true, windowTypes: ["normal"]});
    const tab = (win.tabs || []).find((t) => t.active);
    reply.focused = win.focused === true;
    reply.private = win.incognito === true;
    if (tab && reply.focused && (!reply.private || query.includePrivate === true)) {
      reply.url = cut(tab.url || "", MAX_ADDRESS);
      reply.title = cut(tab.title || "", MAX_TITLE);
    }
  } catch (e) {
    // No window: the reply says none is focused.
  }
  if (port) port.postMessage(reply);
}

// A focus change wakes this worker; a host lost meanwhile is started again.
chrome.windows.onFocusChanged.addListener(connect);
chrome.runtime.onStartup.addListener(connect);
connect();
