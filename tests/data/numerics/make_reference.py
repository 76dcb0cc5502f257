#!/usr/bin/python3
"""Reference numbers for the numerics tests, made once with Debian 12's python3-scipy
(scipy 1.10.1, numpy 1.24) and committed next to this script:

    /usr/bin/python3 tests/data/numerics/make_reference.py tests/data/numerics

Every number is written with 17 significant digits. The tests never run this script.
"""
import sys
import os
import numpy as np
from scipy import signal, stats, optimize

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))


def fmt(values):
    return " ".join("%.17g" % v for v in values)


def test_signal(n, seed):
    # Deterministic input shared with nothing: stored in the data files themselves.
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = (100.0 + 20.0 * np.sin(2 * np.pi * t / 397.0) + 5.0 * rng.standard_normal(n)
         + 30.0 * (t % 700 < 90))
    return np.round(x, 3)  # short, exact text


def fmt13(values):
    # Outputs: 13 digits are far below the tests' tolerances and keep the files small.
    return " ".join("%.13g" % v for v in values)


# Bessel design: "order wn" then the b line then the a line.
with open(os.path.join(out, "bessel_coefficients.txt"), "w") as f:
    f.write("# order wn / b / a  from scipy.signal.bessel(order, wn, norm='phase')\n")
    for order in range(1, 11):
        for wn in (0.02, 0.1, 0.3, 0.6, 0.9):
            b, a = signal.bessel(order, wn, btype="low", analog=False, norm="phase")
            f.write("%d %.17g\n%s\n%s\n" % (order, wn, fmt(b), fmt(a)))

# Zero-phase filtering as the raw reader does it: 1000 copies of the end values on each side,
# filtfilt with padtype=None (each pass starts from the steady state), extension removed.
x = test_signal(600, 5)
with open(os.path.join(out, "filtfilt_input.txt"), "w") as f:
    f.write("# 600 samples, see make_reference.py\n%s\n" % fmt(x))
with open(os.path.join(out, "filtfilt_output.txt"), "w") as f:
    f.write("# order wn / filtered samples, transfer-function form (filtfilt, padtype=None)"
            " / the same with second-order sections (sosfiltfilt, padtype=None)\n")
    for order in (1, 2, 4, 6, 8, 10):
        for wn in (0.05, 0.3):
            b, a = signal.bessel(order, wn, btype="low", analog=False, norm="phase")
            sos = signal.bessel(order, wn, btype="low", analog=False, norm="phase", output="sos")
            ext = np.concatenate([np.full(1000, x[0]), x, np.full(1000, x[-1])])
            y = signal.filtfilt(b, a, ext, padtype=None)[1000:-1000]
            z = signal.sosfiltfilt(sos, ext, padtype=None)[1000:-1000]
            f.write("%d %.17g\n%s\n%s\n" % (order, wn, fmt13(y), fmt13(z)))

# Welch: "fs nperseg" then the frequency line then the density line.
w = test_signal(5000, 11)
with open(os.path.join(out, "welch_input.txt"), "w") as f:
    f.write("# 5000 samples, see make_reference.py\n%s\n" % fmt(w))
with open(os.path.join(out, "welch_output.txt"), "w") as f:
    f.write("# fs nperseg / density  from scipy.signal.welch(x, fs, 'hann', nperseg,"
            " nperseg // 2), density scaling, constant detrend\n")
    for fs, nperseg in ((250000.0, 1024), (250000.0, 999), (4166666.0, 5000), (1000.0, 7)):
        fr, p = signal.welch(w, fs=fs, window="hann", nperseg=nperseg, noverlap=nperseg // 2)
        f.write("%.17g %d\n%s\n" % (fs, nperseg, fmt13(p)))

# Peaks: random walk-ish series with plateaus; "criteria" line then the found peak table.
rng = np.random.default_rng(3)
p = np.round(np.cumsum(rng.standard_normal(400)) * 2) / 2
with open(os.path.join(out, "peaks.txt"), "w") as f:
    f.write("# input / then per case: height prominence width(min, 'none' = unset), then rows\n"
            "# index left_base right_base prominence width left_ip right_ip width_height\n")
    f.write("%s\n" % fmt(p))
    for height, prom, width in ((None, None, None), (0.0, None, None), (None, 2.0, None),
                                (None, None, 3.0), (-5.0, 1.0, 1.0)):
        kw = {}
        if height is not None:
            kw["height"] = height
        if prom is not None:
            kw["prominence"] = prom
        if width is not None:
            kw["width"] = width
        idx, _ = signal.find_peaks(p, **kw)
        prominences, lb, rb = signal.peak_prominences(p, idx)
        wd, wh, lip, rip = signal.peak_widths(p, idx, rel_height=0.5,
                                              prominence_data=(prominences, lb, rb))
        f.write("case %s %s %s %d\n" % tuple(["none" if v is None else "%.17g" % v
                                              for v in (height, prom, width)] + [len(idx)]))
        for k in range(len(idx)):
            f.write("%d %d %d %s\n" % (idx[k], lb[k], rb[k],
                                       fmt([prominences[k], wd[k], lip[k], rip[k], wh[k]])))


# Capture rate: exponential arrivals, the fit as the program does it with curve_fit.
def log_exp_pdf(u, r, a):
    return a * np.exp(-r * 10 ** u) * 10 ** u * np.log(10)


def get_bin_count(x):
    iqr = np.subtract(*np.percentile(x, [75, 25]))
    if iqr == 0:
        return np.arange(int(np.min(x)) - 0.5, int(np.max(x)) + 1.5, 1)
    return int(np.floor((np.max(x) - np.min(x)) * len(x) ** (1.0 / 3) / iqr))


with open(os.path.join(out, "capture_rate.txt"), "w") as f:
    f.write("# per case: 'case bins(0 = automatic) n' / start times / then nbins rate halfwidth"
            " amplitude / centres / counts\n")
    for seed, rate, n, bins in ((1, 3.0, 400, 0), (2, 0.8, 300, 20), (4, 2.0, 1500, 0)):
        rng = np.random.default_rng(seed)
        times = np.cumsum(np.round(rng.exponential(1.0 / rate, n), 4))
        d = np.diff(times)
        u = np.log10(d[d > 0])
        b = get_bin_count(u) if bins == 0 else bins
        counts, edges = np.histogram(u, b)
        centres = (edges[:-1] + edges[1:]) / 2
        popt, pcov = optimize.curve_fit(log_exp_pdf, centres, counts, p0=[1, 1])
        half = stats.t.ppf(0.975, len(centres)) * np.sqrt(pcov[0, 0])
        f.write("case %d %d\n%s\n" % (bins, n, fmt(times)))
        f.write("%d %s\n%s\n%s\n" % (len(centres), fmt([popt[0], half, popt[1]]), fmt(centres),
                                     fmt(counts)))
