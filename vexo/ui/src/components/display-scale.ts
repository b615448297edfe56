// A change of the display scale (the page's device pixel ratio). A resolution query matches one
// ratio only, so it is asked anew for each new one.
export function watchDisplayScale(changed: () => void): () => void {
  let query: MediaQueryList | null = null;
  const onChange = () => {
    watch();
    changed();
  };
  const watch = () => {
    query?.removeEventListener("change", onChange);
    query = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`) ?? null;
    query?.addEventListener("change", onChange);
  };
  watch();
  return () => query?.removeEventListener("change", onChange);
}
