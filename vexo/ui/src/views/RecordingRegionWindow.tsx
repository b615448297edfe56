// The frame around the recorded region: 1 px dark outside, 1 px white inside; the window lets
// every click through, and the page does not react to the mouse either. Only the frame is drawn:
// without a compositor the window is shaped to its four strips, so the recording sees the screen.
import { useEffect } from "preact/hooks";
import { watchDrawnRegion } from "../drawn-region";

const strip = (style: Record<string, string>) => (
  <div data-drawn style={{ position: "absolute", pointerEvents: "none", ...style }} />
);

export default function RecordingRegionWindow() {
  useEffect(() => watchDrawnRegion(), []);
  return (
    <div
      data-view="recording-region"
      style={{ position: "fixed", inset: "0", border: "1px solid #111", boxSizing: "border-box", pointerEvents: "none" }}
    >
      <div style={{ position: "absolute", inset: "0", border: "1px solid #fff", pointerEvents: "none" }} />
      {strip({ left: "-1px", top: "-1px", right: "-1px", height: "2px" })}
      {strip({ left: "-1px", bottom: "-1px", right: "-1px", height: "2px" })}
      {strip({ left: "-1px", top: "-1px", bottom: "-1px", width: "2px" })}
      {strip({ right: "-1px", top: "-1px", bottom: "-1px", width: "2px" })}
    </div>
  );
}
