// The download test's page: saves one small file through an object link, as the interface saves
// its drawings, under a name that tries to leave the download folder.
const link = document.createElement("a");
link.href = URL.createObjectURL(new Blob(["<svg xmlns='http://www.w3.org/2000/svg'/>"], { type: "image/svg+xml" }));
link.download = "../../escaped/..\u0001p1-plan.svg";
document.body.appendChild(link);
link.click();
document.getElementById("root").textContent = "downloaded";
