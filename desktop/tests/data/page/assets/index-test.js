// The tests' page: asks the native side for its health and paints the answer, so a window that
// shows this page filled in proves the page, its scripts and the command bridge all work.
const root = document.getElementById("root");
const panel = document.createElement("div");
panel.className = "panel";
panel.textContent = "starting";
root.appendChild(panel);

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
