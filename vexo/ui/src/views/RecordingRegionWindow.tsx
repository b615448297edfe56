// The frame around the recorded region: 1 px dark outside, 1 px white inside; the window lets
// every click through, and the page does not react to the mouse either.
export default function RecordingRegionWindow() {
  return (
    <div
      data-view="recording-region"
      style={{ position: "fixed", inset: "0", border: "1px solid #111", boxSizing: "border-box", pointerEvents: "none" }}
    >
      <div style={{ position: "absolute", inset: "0", border: "1px solid #fff", pointerEvents: "none" }} />
    </div>
  );
}
