
export default class VeskExtension extends Extension {
    enable() {
        this._focus = new VeskFocus();
        this._focus.enable();
    }

    disable() {
        this._focus.disable();
        this._focus = null;
    }
}
