// Tells the Vesk agent which window is active: once when loaded, then on every activation.
// The agent loads it over D-Bus at its start and takes it out when it ends. Each report goes
// to the connection that owned the agent's name when the script came, and only while that
// connection still owns it: whoever takes the name after the agent is gone hears nothing,
// and the script stops.
const AGENT_NAME = "ai.vesk.desktop.Agent";
let agent = "";
let stopped = false;

function text(value) {
    return value ? String(value) : "";
}

function stop() {
    stopped = true;
    if (workspace.windowActivated)
        workspace.windowActivated.disconnect(report);
    else
        workspace.clientActivated.disconnect(report);
}

function report(window) {
    if (stopped)
        return;
    // Only what the agent reads; the fields are taken now, the window may be gone by the answer.
    // An empty report: nothing has focus (the desktop, or the last window closed).
    const resourceClass = window ? text(window.resourceClass) : "";
    const desktopFile = window ? text(window.desktopFileName) : "";
    const pid = window && window.pid > 0 ? window.pid : 0;
    // A name without an owner gets no answer, and so no report.
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", AGENT_NAME,
             function (owner) {
                 if (stopped || typeof owner !== "string" || owner === "")
                     return;
                 if (agent === "")
                     agent = owner;
                 if (owner !== agent) {
                     stop();
                     return;
                 }
                 callDBus(agent, "/ai/vesk/desktop/Agent", "ai.vesk.desktop.Agent", "ActiveWindow",
                          resourceClass, desktopFile, pid);
             });
}

// Plasma 6 renamed the signal and the property.
if (workspace.windowActivated) {
    workspace.windowActivated.connect(report);
    report(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(report);
    report(workspace.activeClient);
}
