// Floating windows ("overlay" and "recordbar") share this page. It shows the recording
// status; the recorder updates it once it is connected.
const status = document.getElementById("floating-status");

export function showStatus(text) {
  status.textContent = text;
}

showStatus("Not recording");
