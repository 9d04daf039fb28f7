#!/usr/bin/env python3
"""The transverse-field fit of bench_fit.cpp (BM_TransverseField) done by
scipy.optimize.least_squares on the same points, for comparison of speed.

Forward/backward asymmetry in percent, 2000 points of 5 ns, two components, the second's
amplitude the rest of the relaxing asymmetry and its phase fixed at 10 degrees:
  A(t) = A1 cos(2 pi f1 t + phi1) exp(-(s1 t)^2) + (Arel - A1) cos(2 pi f2 t + 10 deg) exp(-|l2| t)
seven parameters varied, started from the benchmark's values. The points come from the
benchmark itself:

  PELTA_FIT_DATA=/tmp/tf.txt bench_fit --benchmark_filter=BM_TransverseField/1
  python3 scipy_fit_compare.py /tmp/tf.txt [repetitions]

Only the least_squares call is timed. Each method runs twice: with scipy's default
tolerances, and with the minimiser's stopping rule family (relative parameter change below
1e-4, the other tests off) so that both stop on the same kind of test. Jacobians are numerical
(2-point: forward differences as the minimiser's first order; 3-point for comparison with its
second order). Prints the median wall and processor time of a fit in milliseconds.
"""
import statistics
import sys
import time

import numpy as np
from scipy.optimize import least_squares

START = np.array([20.0, 12.0, 1.98, 0.0, 0.3, 2.32, 1.0])
PHASE2 = np.deg2rad(10.0)


def model(p, t):
    arel, a1, f1, phi, s1, f2, l2 = p
    c1 = a1 * np.cos(2 * np.pi * f1 * t + np.deg2rad(phi)) * np.exp(-(s1 * t) ** 2)
    c2 = (arel - a1) * np.cos(2 * np.pi * f2 * t + PHASE2) * np.exp(-abs(l2) * t)
    return c1 + c2


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    t, y, err = np.loadtxt(sys.argv[1], unpack=True)
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 20

    def residuals(p):
        return (y - model(p, t)) / err

    tolerances = {
        "default": {},
        "xtol=1e-4": {"xtol": 1e-4, "ftol": 1e-15, "gtol": 1e-15},
    }
    for method, jac in (("trf", "2-point"), ("trf", "3-point"), ("lm", "2-point")):
        for label, tol in tolerances.items():
            wall, cpu = [], []
            for _ in range(reps):
                t0, c0 = time.perf_counter(), time.process_time()
                r = least_squares(residuals, START, method=method, jac=jac, **tol)
                wall.append(time.perf_counter() - t0)
                cpu.append(time.process_time() - c0)
            chi2 = float(np.sum(r.fun**2))
            print(f"scipy least_squares method={method} jac={jac} {label}: "
                  f"wall {1000 * statistics.median(wall):.3f} ms, "
                  f"cpu {1000 * statistics.median(cpu):.3f} ms "
                  f"(nfev {r.nfev}, chi2/dof {chi2 / (t.size - 7):.5f}, f1 {r.x[2]:.6f} MHz)")


if __name__ == "__main__":
    main()
