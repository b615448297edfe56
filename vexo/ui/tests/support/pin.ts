// The pin window's pictures for page tests, where the vexo scheme does not exist.

// Pictures behind the scheme: every item is a 300 x 200 picture, except ids with "unreadable".
// Installed before the page runs; the requested addresses are kept in __pictures.
export function servePictures() {
  const property = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src")!;
  const requests: string[] = [];
  (window as unknown as { __pictures: string[] }).__pictures = requests;
  Object.defineProperty(HTMLImageElement.prototype, "src", {
    ...property,
    set(this: HTMLImageElement, value: string) {
      if (typeof value !== "string" || !value.startsWith("vexo://")) return property.set!.call(this, value);
      requests.push(decodeURIComponent(value));
      if (value.includes("unreadable")) return property.set!.call(this, "data:image/png;base64,AAAA");
      const canvas = document.createElement("canvas");
      canvas.width = 300;
      canvas.height = 200;
      const context = canvas.getContext("2d")!;
      context.fillStyle = "#3366cc";
      context.fillRect(0, 0, 300, 200);
      property.set!.call(this, canvas.toDataURL("image/png"));
    },
  });
}
