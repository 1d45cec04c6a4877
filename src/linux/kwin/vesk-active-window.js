// Tells the Vesk agent which window is active: once when loaded, then on every activation.
// The agent loads it over D-Bus at its start.
function text(value) {
    return value ? String(value) : "";
}

function report(window) {
    // An empty report: nothing has focus (the desktop, or the last window closed).
    callDBus("ai.vesk.desktop.Agent", "/ai/vesk/desktop/Agent", "ai.vesk.desktop.Agent", "ActiveWindow",
             window ? text(window.caption) : "",
             window ? text(window.resourceClass) : "",
             window ? text(window.resourceName) : "",
             window ? text(window.desktopFileName) : "",
             window && window.pid > 0 ? window.pid : 0);
}

// Plasma 6 renamed the signal and the property.
if (workspace.windowActivated) {
    workspace.windowActivated.connect(report);
    report(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(report);
    report(workspace.activeClient);
}
