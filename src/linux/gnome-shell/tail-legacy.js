
function init(meta) {
    return new VeskShell(meta.dir);
}
