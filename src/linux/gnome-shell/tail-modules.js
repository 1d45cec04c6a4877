
export default class VeskExtension extends Extension {
    enable() {
        this._shell = new VeskShell(this.dir);
        this._shell.enable();
    }

    disable() {
        this._shell.disable();
        this._shell = null;
    }
}
