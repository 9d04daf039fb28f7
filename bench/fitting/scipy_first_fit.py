#!/usr/bin/env python3
"""The fit of bench_first_fit.cpp done by scipy.optimize.least_squares(method='trf') on the
same points, for comparison of speed with the minimiser's own time (fit_seconds).

The demo run 101 grouped with bunching 4, forward/backward asymmetry in percent from 0.095
to 8 us (1912 points), one Gaussian-damped precession, four parameters varied from the
benchmark's start (relaxing asymmetry 20 %, 1.36 MHz, phase 0, sigma 0.3 per us):
  A(t) = arel cos(2 pi (f t + phase / 360)) exp(-(sigma t)^2)
The points come from the benchmark:

  PELTA_FIT_DATA=/tmp/demo.txt bench_first_fit
  /usr/bin/python3 scipy_first_fit.py /tmp/demo.txt [repetitions] [pelta_ms]

Only the least_squares call is timed, each way twice: with scipy's default tolerances and
with the minimiser's kind of stopping rule (relative parameter change below 1e-4, the other
tests off); the Jacobian is numerical (2-point, forward differences). Prints the median wall
and processor time of a fit in milliseconds, chi-square and the values found, and, given
Pelta's fit time in ms (first_ms or repeated_ms of the benchmark), scipy's time over it.
"""
import statistics
import sys
import time

import numpy as np
from scipy.optimize import least_squares

START = np.array([20.0, 1.36, 0.0, 0.3])


def model(p, t):
    arel, f, phase, sigma = p
    return arel * np.cos(2 * np.pi * (f * t + phase / 360.0)) * np.exp(-(sigma * t) ** 2)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    t, y, err = np.loadtxt(sys.argv[1], unpack=True)
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    pelta_ms = float(sys.argv[3]) if len(sys.argv) > 3 else None

    def residuals(p):
        return (y - model(p, t)) / err

    tolerances = {
        "default": {},
        "xtol=1e-4": {"xtol": 1e-4, "ftol": 1e-15, "gtol": 1e-15},
    }
    print(f"{t.size} points")
    for label, tol in tolerances.items():
        wall, cpu = [], []
        for _ in range(reps):
            t0, c0 = time.perf_counter(), time.process_time()
            r = least_squares(residuals, START, method="trf", jac="2-point", **tol)
            wall.append(time.perf_counter() - t0)
            cpu.append(time.process_time() - c0)
        chi2 = float(np.sum(r.fun**2))
        line = (f"scipy least_squares trf 2-point {label}: "
                f"wall {1000 * statistics.median(wall):.3f} ms, "
                f"cpu {1000 * statistics.median(cpu):.3f} ms "
                f"(nfev {r.nfev}, chi2 {chi2:.4f}, "
                f"values {' '.join(f'{v:.8g}' for v in r.x)})")
        if pelta_ms:
            line += f"; {1000 * statistics.median(wall) / pelta_ms:.1f}x Pelta's {pelta_ms} ms"
        print(line)


if __name__ == "__main__":
    main()
