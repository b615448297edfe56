// Why the overlay cannot start a scrolling capture, and how the core's refusals read in its banner.
import { knownErrorText } from "../errors";

export const SCROLL_UNAVAILABLE = "Scrolling capture is unavailable on this desktop.";
export const SCROLL_HAS_MARKS = "Remove annotations before starting scrolling capture.";
// The core's refusals of a scrolling capture that the banner shows as they stand.
const SCROLL_ERRORS = [
  "Leave room outside the selection for scrolling capture controls.",
  "Select a scrolling area fully inside one application window.",
  "Finish the current scrolling capture first.",
  "Scrolling capture is unavailable in this desktop session.",
  "Could not register Escape for scrolling capture.",
  "Scrolling capture requires Windows 10 version 2004 or later.",
  "Scrolling capture requires desktop composition to exclude its controls.",
  "Could not exclude Vexo controls from scrolling capture.",
  "Could not create scrolling capture controls.",
  "Could not start the scrolling capture stream.",
];

export function scrollCaptureErrorText(error: unknown): string {
  return knownErrorText(error, SCROLL_ERRORS, "Could not start scrolling capture. Try again.");
}
