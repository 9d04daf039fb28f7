#!/usr/bin/env python3
"""The transverse-field fit of bench_fit.cpp (BM_TransverseField) done by
scipy.optimize.least_squares, for comparison of speed.

Forward/backward asymmetry in percent, 2000 points of 5 ns, two components:
  A(t) = A1 cos(2 pi f1 t + phi1) exp(-(s1 t)^2) + (Arel - A1) cos(2 pi f2 t + phi1) exp(-l2 t)
with errors 0.4 exp(t / 2 tau) and Gaussian noise, started from the same values as the
benchmark, seven parameters varied. Prints the median wall and processor time of a fit in milliseconds for
the default trust-region method and for Levenberg-Marquardt, with numerical Jacobians (2-point
and 3-point), as the minimiser also differentiates numerically.

Usage: python3 scipy_fit_compare.py [repetitions]   (needs numpy and scipy)
"""
import statistics
import sys
import time

import numpy as np
from scipy.optimize import least_squares

TAU = 2.1969811


def model(p, t):
    arel, a1, f1, phi, s1, f2, l2 = p
    ph = np.deg2rad(phi)
    c1 = a1 * np.cos(2 * np.pi * f1 * t + ph) * np.exp(-(s1 * t) ** 2)
    c2 = (arel - a1) * np.cos(2 * np.pi * f2 * t + ph) * np.exp(-abs(l2) * t)
    return c1 + c2


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    t = (np.arange(2000) + 0.5) * 0.005
    truth = np.array([22.0, 14.0, 2.0, 10.0, 0.4, 2.3, 0.8])
    err = 0.4 * np.exp(t / (2 * TAU))
    rng = np.random.default_rng(1)
    y = model(truth, t) + err * rng.standard_normal(t.size)
    start = np.array([20.0, 12.0, 1.98, 0.0, 0.3, 2.32, 1.0])

    def residuals(p):
        return (y - model(p, t)) / err

    for method, jac in (("trf", "2-point"), ("trf", "3-point"), ("lm", "2-point")):
        wall, cpu = [], []
        for _ in range(reps):
            t0, c0 = time.perf_counter(), time.process_time()
            r = least_squares(residuals, start, method=method, jac=jac)
            wall.append(time.perf_counter() - t0)
            cpu.append(time.process_time() - c0)
        chi2 = float(np.sum(r.fun ** 2))
        print(f"scipy least_squares method={method} jac={jac}: wall {1000 * statistics.median(wall):.2f} ms, "
              f"cpu {1000 * statistics.median(cpu):.2f} ms "
              f"(nfev {r.nfev}, chi2/dof {chi2 / (t.size - 7):.4f}, f1 {r.x[2]:.5f} MHz)")


if __name__ == "__main__":
    main()
