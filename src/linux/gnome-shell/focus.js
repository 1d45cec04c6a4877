// The focused window and the panel's shortcut for the Vesk agent, on the shell's own
// connection to the session bus: the agent listens only to the owner of org.gnome.Shell, so
// no other client can speak in its place.
const VESK_INTERFACE = `<node>
  <interface name="ai.vesk.desktop.Shell">
    <method name="FocusedWindow">
      <arg type="a{sv}" name="window" direction="out"/>
    </method>
    <signal name="FocusChanged">
      <arg type="a{sv}" name="window"/>
    </signal>
    <signal name="PanelShortcutPressed"/>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;
const VESK_OBJECT_PATH = '/ai/vesk/desktop/Shell';
const VESK_SCHEMA = 'ai.vesk.desktop.shell';
const VESK_SHORTCUT_KEY = 'panel-shortcut';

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

// The window's fields, all present; an empty record when nothing has focus.
function veskDescribe(window) {
    if (!window)
        return {};
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    const pid = window.get_pid();
    return {
        'desktop-file-id': new GLib.Variant('s', veskText(app ? app.get_id() : '')),
        'app-id': new GLib.Variant('s', veskText(window.get_gtk_application_id())),
        'wm-class': new GLib.Variant('s', veskText(window.get_wm_class())),
        'title': new GLib.Variant('s', veskText(window.get_title())),
        'pid': new GLib.Variant('i', pid > 0 ? pid : 0),
        'client-type': new GLib.Variant('s',
            window.get_client_type() === Meta.WindowClientType.X11 ? 'x11' : 'wayland'),
    };
}

class VeskShell {
    // `dir`: the extension's folder.
    constructor(dir) {
        this._dir = dir;
    }

    enable() {
        this._last = null;
        this._exported = Gio.DBusExportedObject.wrapJSObject(VESK_INTERFACE, this);
        this._exported.export(Gio.DBus.session, VESK_OBJECT_PATH);
        this._focusId = global.display.connect('notify::focus-window', () => this._changed());
        // A window's app can be known only after it gained focus (its app id comes late).
        this._appId = Shell.WindowTracker.get_default().connect('notify::focus-app', () => this._changed());
        this._changed();
        // The key is the shell's, so it fires whichever window has focus; the agent shows or
        // hides its panel on the signal.
        this._settings = veskSettings(this._dir);
        Main.wm.addKeybinding(VESK_SHORTCUT_KEY, this._settings, Meta.KeyBindingFlags.NONE,
            Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW,
            () => this._exported.emit_signal('PanelShortcutPressed', null));
    }

    disable() {
        Main.wm.removeKeybinding(VESK_SHORTCUT_KEY);
        this._settings = null;
        global.display.disconnect(this._focusId);
        Shell.WindowTracker.get_default().disconnect(this._appId);
        this._exported.unexport();
        this._exported = null;
    }

    FocusedWindow() {
        return veskDescribe(global.display.focus_window);
    }

    get Version() {
        return 2;
    }

    _changed() {
        const window = veskDescribe(global.display.focus_window);
        // The title alone changing is no new window.
        const key = ['desktop-file-id', 'app-id', 'wm-class', 'pid', 'client-type']
            .map(name => (window[name] ? window[name].deepUnpack() : '')).join('\n');
        if (key === this._last)
            return;
        this._last = key;
        this._exported.emit_signal('FocusChanged', new GLib.Variant('(a{sv})', [window]));
    }
}
