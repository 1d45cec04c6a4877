// The focused window and the panel's shortcut for the Vesk agent, on the shell's own
// connection to the session bus: the agent listens only to the owner of org.gnome.Shell, so
// no other client can speak in its place. Only the agent is answered, and only the agent
// hears of a change: a caller counts as the agent when its process runs the executable the
// agent named at its install (the file "agent-executable" beside this one).
const VESK_INTERFACE = `<node>
  <interface name="ai.vesk.desktop.Shell">
    <method name="Watch"/>
    <method name="FocusedWindow">
      <arg type="a{sv}" name="window" direction="out"/>
    </method>
    <signal name="FocusChanged">
      <arg type="a{sv}" name="window"/>
    </signal>
    <signal name="PanelShortcutPressed"/>
  </interface>
</node>`;
const VESK_INTERFACE_NAME = 'ai.vesk.desktop.Shell';
const VESK_OBJECT_PATH = '/ai/vesk/desktop/Shell';
const VESK_SCHEMA = 'ai.vesk.desktop.shell';
const VESK_SHORTCUT_KEY = 'panel-shortcut';
const VESK_AGENT_FILE = 'agent-executable';

// The settings shipped beside the extension (its compiled schemas/ folder); the shell's own
// schemas do not hold them.
function veskSettings(dir) {
    const source = Gio.SettingsSchemaSource.new_from_directory(
        dir.get_child('schemas').get_path(), Gio.SettingsSchemaSource.get_default(), false);
    return new Gio.Settings({settings_schema: source.lookup(VESK_SCHEMA, false)});
}

function veskText(value) {
    return value ? String(value) : '';
}

// What the agent reads of the window, all present; an empty record when nothing has focus.
// Never its title.
function veskDescribe(window) {
    if (!window)
        return {};
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    const pid = window.get_pid();
    return {
        'desktop-file-id': new GLib.Variant('s', veskText(app ? app.get_id() : '')),
        'app-id': new GLib.Variant('s', veskText(window.get_gtk_application_id())),
        'wm-class': new GLib.Variant('s', veskText(window.get_wm_class())),
        'pid': new GLib.Variant('i', pid > 0 ? pid : 0),
        'client-type': new GLib.Variant('s',
            window.get_client_type() === Meta.WindowClientType.X11 ? 'x11' : 'wayland'),
    };
}

// Whether process `pid` runs the agent's executable, as the agent wrote it at its install.
function veskIsAgent(dir, pid) {
    try {
        const [, bytes] = dir.get_child(VESK_AGENT_FILE).load_contents(null);
        const executable = new TextDecoder().decode(bytes);
        return executable.length > 0 && GLib.file_read_link(`/proc/${pid}/exe`) === executable;
    } catch (e) {
        return false;
    }
}

class VeskShell {
    // `dir`: the extension's folder.
    constructor(dir) {
        this._dir = dir;
    }

    enable() {
        this._last = null;
        // The agent's connections that asked, each watched until it leaves the bus.
        this._agents = new Map();
        this._exported = Gio.DBusExportedObject.wrapJSObject(VESK_INTERFACE, this);
        this._exported.export(Gio.DBus.session, VESK_OBJECT_PATH);
        this._admitRunningAgents();
        this._focusId = global.display.connect('notify::focus-window', () => this._changed());
        // A window's app can be known only after it gained focus (its app id comes late).
        this._appId = Shell.WindowTracker.get_default().connect('notify::focus-app', () => this._changed());
        this._changed();
        // The key is the shell's, so it fires whichever window has focus; the agent shows or
        // hides its panel on the signal. Under X11 the agent grabs the key itself, and the
        // shell's binding would take it first.
        this._bound = Meta.is_wayland_compositor();
        if (this._bound) {
            this._settings = veskSettings(this._dir);
            Main.wm.addKeybinding(VESK_SHORTCUT_KEY, this._settings, Meta.KeyBindingFlags.NONE,
                Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW,
                () => this._emit('PanelShortcutPressed', null));
        }
    }

    disable() {
        if (this._bound)
            Main.wm.removeKeybinding(VESK_SHORTCUT_KEY);
        this._settings = null;
        global.display.disconnect(this._focusId);
        Shell.WindowTracker.get_default().disconnect(this._appId);
        for (const id of this._agents.values())
            Gio.bus_unwatch_name(id);
        this._agents.clear();
        this._exported.unexport();
        this._exported = null;
    }

    WatchAsync(params, invocation) {
        this._fromAgent(invocation, () => invocation.return_value(null));
    }

    FocusedWindowAsync(params, invocation) {
        this._fromAgent(invocation, () => invocation.return_value(
            new GLib.Variant('(a{sv})', [veskDescribe(global.display.focus_window)])));
    }

    // Runs `answer` when the caller is the agent, else refuses the call.
    _fromAgent(invocation, answer) {
        this._admit(invocation.get_sender(), answer, () => invocation.return_dbus_error(
            'org.freedesktop.DBus.Error.AccessDenied', 'only the Vesk agent is answered'));
    }

    // Takes connection `name` for one of the agent's when its process runs the agent's
    // executable, and watches it until it leaves the bus; then `admitted`, else `refused`.
    _admit(name, admitted, refused) {
        if (this._agents.has(name)) {
            admitted();
            return;
        }
        const bus = Gio.DBus.session;
        bus.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [name]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let pid = 0;
                try {
                    [pid] = connection.call_finish(result).deepUnpack();
                } catch (e) {
                    pid = 0;
                }
                if (!this._exported || !(pid > 0) || !veskIsAgent(this._dir, pid)) {
                    refused();
                    return;
                }
                if (!this._agents.has(name)) {
                    this._agents.set(name, Gio.bus_watch_name_on_connection(bus, name,
                        Gio.BusNameWatcherFlags.NONE, null, () => this._forget(name)));
                }
                admitted();
            });
    }

    // The agent's connections of before a lock screen, which turns user extensions off: they
    // asked while the extension was last on.
    _admitRunningAgents() {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'ListNames', null, new GLib.VariantType('(as)'), Gio.DBusCallFlags.NONE, -1, null,
            (connection, result) => {
                let names = [];
                try {
                    [names] = connection.call_finish(result).deepUnpack();
                } catch (e) {
                    names = [];
                }
                for (const name of names) {
                    if (name.startsWith(':') && name !== connection.get_unique_name()) {
                        this._admit(name, () => this._emitTo(name, 'FocusChanged', new GLib.Variant('(a{sv})',
                            [veskDescribe(global.display.focus_window)])), () => {});
                    }
                }
            });
    }

    _forget(sender) {
        const id = this._agents.get(sender);
        if (id === undefined)
            return;
        this._agents.delete(sender);
        Gio.bus_unwatch_name(id);
    }

    // To the agent's connections alone; nothing while no agent runs.
    _emit(signal, params) {
        for (const name of this._agents.keys())
            this._emitTo(name, signal, params);
    }

    _emitTo(name, signal, params) {
        try {
            Gio.DBus.session.emit_signal(name, VESK_OBJECT_PATH, VESK_INTERFACE_NAME, signal, params);
        } catch (e) {
            logError(e, 'Vesk');
        }
    }

    _changed() {
        const window = veskDescribe(global.display.focus_window);
        const key = ['desktop-file-id', 'app-id', 'wm-class', 'pid', 'client-type']
            .map(name => (window[name] ? window[name].deepUnpack() : '')).join('\n');
        if (key === this._last)
            return;
        this._last = key;
        this._emit('FocusChanged', new GLib.Variant('(a{sv})', [window]));
    }
}
