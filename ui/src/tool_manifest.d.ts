// The automation tools as the server's manifest lists them (a module the page's build makes).
declare module "virtual:tool-manifest" {
  const tools: readonly { method: string; description: string; scope: string }[];
  export default tools;
}
