import { describe, expect, it } from "vitest";

import { addCurvePoint, moveCurvePoint, removeCurvePoint } from "../src/effects/curve_points";

const identity = [
  { x: 0, y: 0 },
  { x: 255, y: 255 },
];

describe("curve point edits", () => {
  it("adds in x order, rounds and holds points to the levels, and refuses a second point at one x", () => {
    const one = addCurvePoint(identity, 127.6, 300);
    expect(one).toEqual([{ x: 0, y: 0 }, { x: 128, y: 255 }, { x: 255, y: 255 }]);
    expect(addCurvePoint(one, 128.2, 10)).toEqual(one);
    expect(addCurvePoint(one, 64, -4)).toEqual([{ x: 0, y: 0 }, { x: 64, y: 0 }, { x: 128, y: 255 }, { x: 255, y: 255 }]);
  });

  it("moves a point between its neighbours and the ends only up and down", () => {
    const three = [{ x: 0, y: 0 }, { x: 100, y: 90 }, { x: 255, y: 255 }];
    expect(moveCurvePoint(three, 1, 300, 20)).toEqual([{ x: 0, y: 0 }, { x: 254, y: 20 }, { x: 255, y: 255 }]);
    expect(moveCurvePoint(three, 1, -9, 20)[1]).toEqual({ x: 1, y: 20 });
    expect(moveCurvePoint(three, 0, 50, 40)[0]).toEqual({ x: 0, y: 40 });
    expect(moveCurvePoint(three, 7, 50, 40)).toEqual(three);
  });

  it("removes inner points and keeps the ends", () => {
    const three = [{ x: 0, y: 0 }, { x: 100, y: 90 }, { x: 255, y: 255 }];
    expect(removeCurvePoint(three, 1)).toEqual(identity);
    expect(removeCurvePoint(three, 0)).toEqual(three);
    expect(removeCurvePoint(three, 2)).toEqual(three);
  });
});
