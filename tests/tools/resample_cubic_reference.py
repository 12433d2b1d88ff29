#!/usr/bin/env python3
"""Independent reference for the cubic resampling of the scaling operator.

Prints the cubic table entries and resampled rows used by tests/imaging/filters/resample_test.cpp
and resamplereaders_test.cpp: Mitchell-Netravali weights (B = C = 1/3) from a normalised cumulative
kernel sampled at 250 points from -2 to 2, integrated over each source sample's footprint, and
rows computed as (half + sum of weight x sample) // sum. Written independently of the library's code.
"""
import math


def kernel(x):
    if x < -2 or x >= 2:
        return 0.0
    a = abs(x)
    a2 = a * a
    a3 = a2 * a
    if a < 1:
        return (7.0 / 6.0) * a3 - 2.0 * a2 + 8.0 / 9.0
    return -(7.0 / 18.0) * a3 + 2.0 * a2 - (10.0 / 3.0) * a + 16.0 / 9.0


def cumulative():
    running = 0.0
    q = []
    for m in range(250):
        running += kernel(m * (4.0 / 249.0) - 2.0)
        q.append(running)
    return [v / running for v in q]


Q = cumulative()


def cdf(x):
    u = (x + 2) * 62.25
    j = math.trunc(u)
    if j < 0:
        return 0.0
    if j >= 249:
        return 1.0
    return Q[j] + (u - j) * (Q[j + 1] - Q[j])


def table(length, target):
    """(first tap, weights) for every target sample."""
    r = (length - 1) / target
    rp = (target - 1) / length
    entries = []
    for i in range(target):
        if target > length:
            s, f = 1.1, 256 * rp
            c0, c1 = i * r, (i + 1) * r
            first = max(0, math.trunc(c0 - 2))
            last = min(length - 1, math.trunc(c1 + 2))
            weights = [math.trunc(abs(cdf((c1 - t) / s) - cdf((c0 - t) / s)) * f + 0.5)
                       for t in range(first, last + 1)]
        else:
            s, f = 1.0, 256 * r
            c = i * r
            first = max(0, math.trunc(c - 2 * r))
            last = min(length - 1, math.trunc(c + 2 * r))
            weights = []
            for t in range(first, last + 1):
                d0 = t * rp - i
                d1 = d0 + rp
                weights.append(math.trunc(abs(cdf(d1 / s) - cdf(d0 / s)) * f + 0.5))
        entries.append((first, weights))
    return entries


def resample(row, target):
    out = []
    for first, weights in table(len(row), target):
        total = sum(weights)
        acc = (total >> 1) + sum(row[first + i] * w for i, w in enumerate(weights))
        out.append(acc // total)
    return out


if __name__ == "__main__":
    for length, target in [(4, 8), (8, 3)]:
        print(f"{length} to {target}:", table(length, target))
    print("[0, 100, 200, 255] to 8:", resample([0, 100, 200, 255], 8))
    print("[10, 200, 30, 40, 250, 60, 70, 0] to 3:", resample([10, 200, 30, 40, 250, 60, 70, 0], 3))
