// The download test's page: saves one small file through an object link, as the interface saves
// its drawings, under a name that tries to leave the download folder.
// Once the window names where it saved the file, the page turns the panel colour.
window.addEventListener("brivane-download-saved", (event) => {
  if (typeof event.detail === "string" && event.detail.startsWith("/") && event.detail.endsWith("p1-plan.svg")) {
    document.documentElement.style.background = "#39d7a5";
    document.body.style.background = "#39d7a5";
    document.body.style.minHeight = "100vh";
  }
});
const link = document.createElement("a");
link.href = URL.createObjectURL(new Blob(["<svg xmlns='http://www.w3.org/2000/svg'/>"], { type: "image/svg+xml" }));
link.download = "../../escaped/..\u0001p1-plan.svg";
document.body.appendChild(link);
link.click();
document.getElementById("root").textContent = "downloaded";
