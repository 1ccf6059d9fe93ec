// The download test's page: saves one file through an object link, as the interface saves its
// drawings and results, under a name that tries to leave the download folder.
// Once the window names where it saved the file, the page turns the panel colour.
window.addEventListener("brivane-download-saved", (event) => {
  if (typeof event.detail === "string" && event.detail.startsWith("/") && event.detail.endsWith("p1-plan.svg")) {
    document.documentElement.style.background = "#39d7a5";
    document.body.style.background = "#39d7a5";
    document.body.style.minHeight = "100vh";
  }
});
const link = document.createElement("a");
// As the interface saves a stored result: a Blob of many pieces, its link revoked 1000 ms after.
const piece = "<!--" + "x".repeat(64 * 1024 - 7) + "-->";
const pieces = [new Blob(["<svg xmlns='http://www.w3.org/2000/svg'>"])];
for (let i = 0; i < 16; i += 1) pieces.push(new Blob([piece]));
pieces.push(new Blob(["</svg>"]));
const url = URL.createObjectURL(new Blob(pieces, { type: "image/svg+xml" }));
link.href = url;
setTimeout(() => URL.revokeObjectURL(url), 1000);
link.download = "../../escaped/..\u0001p1-plan.svg";
document.body.appendChild(link);
link.click();
document.getElementById("root").textContent = "downloaded";
