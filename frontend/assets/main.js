// Main window. The recorder takes over #recorder once it is connected; until then the
// page shows its empty state with recording unavailable.
const recorder = document.getElementById("recorder");
const startButton = document.getElementById("start-recording");

function showEmptyState() {
  recorder.dataset.state = "empty";
  startButton.disabled = true;
  startButton.title = "Recording is not available yet";
}

showEmptyState();
