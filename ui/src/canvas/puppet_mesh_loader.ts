// The editing mesh of the selected puppet warp layer, asked of the backend again whenever the
// layer's parameters or the canvas change. Only the newest request's answer counts; without a
// mesh the other pin handles still work, only adding pins waits.
import { atom } from "nanostores";
import type { Logger } from "../bridge";
import type { EffectItem, Parameters } from "../document/tree";
import { readMesh, type PuppetMesh } from "./puppet_pins";
import type { Size } from "./transform_geometry";

// The mesh and the parameters it was made for.
export interface LoadedMesh {
  effectId: string;
  parameters: Parameters;
  mesh: PuppetMesh;
}

export type FetchMesh = (args: { width: number; height: number; params: Parameters }) => Promise<unknown>;

export class PuppetMeshLoader {
  readonly $mesh = atom<LoadedMesh | null>(null);
  private latest = 0;

  constructor(
    private readonly fetchMesh: FetchMesh,
    private readonly log: Logger,
  ) {}

  // Asked on the next turn of the event loop, so a burst of changes in one turn asks once.
  refresh(layer: EffectItem | null, canvas: Size): void {
    const id = ++this.latest;
    const current = this.$mesh.get();
    if (current && current.effectId !== layer?.id) this.$mesh.set(null);
    if (!layer || canvas.width * canvas.height <= 1) return;
    setTimeout(() => {
      if (id !== this.latest) return;
      this.fetchMesh({ width: canvas.width, height: canvas.height, params: layer.parameters }).then(
        (answer) => {
          if (id !== this.latest) return;
          const mesh = readMesh(answer);
          if (!mesh) this.log.warn("Could not load editing mesh", { effectId: layer.id, error: "malformed answer" });
          else this.log.debug("editing mesh loaded", { effectId: layer.id, triangles: mesh.length });
          this.$mesh.set(mesh && { effectId: layer.id, parameters: layer.parameters, mesh });
        },
        (error: unknown) => {
          if (id !== this.latest) return;
          this.log.warn("Could not load editing mesh", { effectId: layer.id, error: String(error) });
          this.$mesh.set(null);
        },
      );
    }, 0);
  }

  // The mesh made for exactly these parameters of the layer.
  meshFor(layer: EffectItem): PuppetMesh | null {
    const m = this.$mesh.get();
    return m && m.effectId === layer.id && m.parameters === layer.parameters ? m.mesh : null;
  }
}
