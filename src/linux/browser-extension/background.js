// Answers the agent, through its native host, with the active tab of the window the member
// last focused. A private window's address leaves the browser only when the agent's query
// says private windows are included.
const HOST = "ai.vesk.desktop";
// The host refuses longer messages; the site is in the first part of an address.
const MAX_ADDRESS = 2048;
const MAX_TITLE = 1024;

let port = null;

function connect() {
  if (port) return;
  port = chrome.runtime.connectNative(HOST);
  port.onMessage.addListener(answer);
  port.onDisconnect.addListener(() => {
    void chrome.runtime.lastError;
    port = null;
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
    if (tab && (!reply.private || query.includePrivate === true)) {
      reply.url = (tab.url || "").slice(0, MAX_ADDRESS);
      reply.title = (tab.title || "").slice(0, MAX_TITLE);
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
