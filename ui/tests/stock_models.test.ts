// The stock model browser's category tree, its filtered cards and lines, and the package chosen.
import { describe, expect, it } from "vitest";
import { categoryTree, chosenVariant, downloadProgress, modelCountLine, shownModels, variantLabel, type StockModel } from "../src/library/stock_models";

const model = (id: string, category: string): StockModel => ({ id, title: id, description: "", category, creator: "c", thumbnailUrl: "" });

describe("the stock model browser", () => {
  const catalog = [model("chair", "furniture/seating"), model("sofa", "furniture/seating/sofas"), model("lamp", "furniture/lighting"), model("rock", "nature")];

  it("builds the tree from every path prefix, counting the current results", () => {
    const results = catalog.filter((m) => m.id !== "rock");
    expect(categoryTree(catalog, results).map((n) => [n.path, n.label, n.disabled])).toEqual([
      ["", "All categories (3)", false],
      ["furniture", "furniture (3)", false],
      ["furniture/lighting", "lighting (1)", false],
      ["furniture/seating", "seating (2)", false],
      ["furniture/seating/sofas", "sofas (1)", false],
      ["nature", "nature (0)", true],
    ]);
  });

  it("shows a category's models by path prefix, up to the limit", () => {
    const lookalike = model("stool", "furniture/seatingx");
    expect(shownModels([...catalog, lookalike], "furniture/seating", 48).map((m) => m.id)).toEqual(["chair", "sofa"]);
    expect(shownModels(catalog, "", 2).map((m) => m.id)).toEqual(["chair", "sofa"]);
    expect(modelCountLine(2, 4, " chair ")).toBe("2 of 4 models · “chair”");
    expect(modelCountLine(4, 4, "")).toBe("4 of 4 models");
  });

  it("takes the chosen package, else 2k, else the first", () => {
    const variants = [{ resolution: "1k", bytes: 1048576 * 3.25 }, { resolution: "2k", bytes: 1048576 * 10 }] as const;
    expect(chosenVariant(variants, "1k").resolution).toBe("1k");
    expect(chosenVariant(variants, "8k").resolution).toBe("2k");
    expect(chosenVariant([variants[0]]).resolution).toBe("1k");
    expect(() => chosenVariant([])).toThrow("No supported model package is available.");
    expect(variantLabel(variants[0])).toBe("1K · 3.3 MB");
    expect(downloadProgress(1048576 * 1.5, 1048576 * 4)).toBe("1.5 / 4.0 MB");
    expect(downloadProgress(10, 0)).toBe("Preparing download…");
  });
});
