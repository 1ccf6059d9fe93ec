// The tests' page: asks the native side for its health and paints the answer, so a window that
// shows this page filled in proves the page, its scripts and the command bridge all work.
const root = document.getElementById("root");
const panel = document.createElement("div");
panel.className = "panel";
panel.textContent = "starting";
root.appendChild(panel);

// Counts the starts of the page in its storage: a page that remembers an earlier start shows a
// band in #a539d7 at the top of the window.
let earlier_starts = 0;
try {
  earlier_starts = Number(localStorage.getItem("brivane.test.starts") ?? "0") || 0;
  localStorage.setItem("brivane.test.starts", String(earlier_starts + 1));
} catch (e) {
  earlier_starts = 0;
}
if (earlier_starts > 0) {
  const band = document.createElement("div");
  band.className = "remembered";
  root.appendChild(band);
}

async function invoke(command, args) {
  const response = await fetch("/api/invoke/" + command, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error);
  return body;
}

async function poll() {
  try {
    const health = await invoke("health", {});
    panel.textContent = "health " + health.status;
    panel.style.background = health.status === "ok" ? "#39d7a5" : "#d73939";
    document.title = "Brivane ready";
  } catch (e) {
    panel.textContent = String(e);
    panel.style.background = "#d73939";
    setTimeout(poll, 200);
  }
}
poll();
