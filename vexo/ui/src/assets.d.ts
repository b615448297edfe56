// Pictures imported by views are emitted as files of their own; the import is their URL.
declare module "*.png" {
  const url: string;
  export default url;
}
