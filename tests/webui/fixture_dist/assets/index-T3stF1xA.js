// A test page: shows its window label and records the events it is sent.
window.__events = [];
window.__veskEvent = (name, payload) => {
  window.__events.push([name, payload]);
};
const card = document.createElement("div");
card.className = "card";
card.innerHTML = "<b>Vesk</b> test page<br>window: " + (window.__VESK_WINDOW__ ? window.__VESK_WINDOW__.label : "none");
document.getElementById("root").appendChild(card);
// The font may start loading only after the first layout, when the first `ready` has
// already resolved: its own load ends in a "loadingdone" of its own.
const noteFonts = () => {
  if ([...document.fonts].some((f) => f.family.includes("Roboto") && f.status === "loaded")) window.__fontsReady = true;
};
document.fonts.addEventListener("loadingdone", noteFonts);
document.fonts.ready.then(noteFonts);
