// The close test's page, which keeps work as the interface does. It opens clean (the panel
// colour over the window). A click makes it dirty (#d7a539): it then asks the leave question
// (beforeunload) and, when it is unloaded, writes a draft to its storage; a start that finds the
// draft shows a band of #a539d7 at the top. The key "h" instead stops its scripts for good
// (#3953d7), as a page caught in an endless loop would.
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

// The web view asks the leave question only of a page the user has clicked in, as an edit does.
let dirty = false;
window.addEventListener("mousedown", () => {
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
});

window.addEventListener("keydown", (event) => {
  if (event.key !== "h") return;
  paint("#3953d7");
  setTimeout(() => {
    for (;;) {}
  }, 300);
});
