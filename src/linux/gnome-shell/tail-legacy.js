
function init() {
    return new VeskFocus();
}
