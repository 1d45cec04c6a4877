// A test page: shows its window label and records the events it is sent.
window.__events = [];
window.__veskEvent = (name, payload) => {
  window.__events.push([name, payload]);
};
const card = document.createElement("div");
card.className = "card";
card.innerHTML = "<b>Vesk</b> test page<br>window: " + (window.__VESK_WINDOW__ ? window.__VESK_WINDOW__.label : "none");
document.getElementById("root").appendChild(card);
