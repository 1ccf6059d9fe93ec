// The close test's page, which keeps work as the interface does. It opens clean (the panel
// colour over the window). A click, or the key "e", makes it dirty (#d7a539); the key "s" does
// too in a page that now speaks Slovak. A dirty page answers the window's question for its unsaved
// state as the interface does, asks the leave question (beforeunload) and, when it is unloaded,
// writes a draft to its storage; a start that finds the draft shows a band of #a539d7 at the top.
// The key "q" asks the restore question in the page's confirmation box and shows its answer:
// #39a5d7 for OK, #a5d739 for Cancel. The page tells the window its dialog texts as the interface
// does, in English at start and in Slovak once "s" was typed.
// The key "h" instead shows #3953d7 and makes the next script the window runs in it loop for
// good, as a page caught in an endless loop would: once that colour shows, the window's question
// can get no answer.
const root = document.getElementById("root");
const paint = (colour) => {
  document.documentElement.style.background = colour;
  document.body.style.background = colour;
  document.body.style.minHeight = "100vh";
};
paint("#39d7a5");

let found = null;
try {
  found = localStorage.getItem("brivane.test.draft");
} catch (e) {
  found = null;
}
if (found !== null) {
  const band = document.createElement("div");
  band.style.background = "#a539d7";
  band.style.height = "120px";
  root.appendChild(band);
}

const texts = {
  en: { question: "Leave with unsaved changes?", detail: "Changes that are not saved may be lost.", stay: "Stay", leave: "Leave" },
  sk: { question: "Odísť s neuloženými zmenami?", detail: "Zmeny, ktoré nie sú uložené, sa môžu stratiť.", stay: "Zostať", leave: "Odísť" },
};
const dialog_texts = { en: { ok: "OK", cancel: "Cancel" }, sk: { ok: "OK", cancel: "Zrušiť" } };
let language = "en";
const tell_dialog_texts = () => window.webkit?.messageHandlers?.brivane_dialog_texts?.postMessage(dialog_texts[language]);
tell_dialog_texts();
let dirty = false;
let stopped = false;
window.brivane_leave_question = () => {
  if (stopped) for (;;) {}
  return { unsaved: dirty, ...texts[language] };
};

const edit = () => {
  if (dirty) return;
  dirty = true;
  paint("#d7a539");
  window.addEventListener("beforeunload", (event) => {
    event.preventDefault();
    event.returnValue = "";
  });
  window.addEventListener("pagehide", () => {
    localStorage.setItem("brivane.test.draft", "unsaved");
  });
};

window.addEventListener("mousedown", edit);

window.addEventListener("keydown", (event) => {
  if (event.key === "e") edit();
  if (event.key === "s") {
    language = "sk";
    tell_dialog_texts();
    edit();
  }
  if (event.key === "q") {
    const restore = window.confirm(language === "sk" ? "Obnoviť neuložený koncept?" : "Restore the unsaved draft?");
    paint(restore ? "#39a5d7" : "#a5d739");
  }
  if (event.key !== "h") return;
  stopped = true;
  paint("#3953d7");
});
