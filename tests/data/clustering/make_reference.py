#!/usr/bin/python3
"""Reference numbers for the clustering tests, made once and committed.

Run from this folder with Debian's python3-sklearn and r-cran-dbscan installed:
    /usr/bin/python3 make_reference.py
Writes:
  gmm_points.csv       600 points in 3 dimensions: four overlapping anisotropic Gaussian blobs
  gmm_reference.csv    sklearn GaussianMixture (full covariance, default tol/reg/max_iter,
                       k-means init) best mean log-likelihood per point (model.score) for
                       the listed numbers of components and initialisations
  hdbscan_points_<name>.csv   2-D points (blobs with uniform background noise)
  hdbscan_labels_<name>_<minPts>.csv  R dbscan::hdbscan(x, minPts) cluster labels
                       (0 = noise there); our min cluster size = min samples = minPts,
                       epsilon 0
"""
import subprocess

import numpy as np
from sklearn.mixture import GaussianMixture


def write_points(path, points):
    np.savetxt(path, points, delimiter=",", fmt="%.17g")


def gmm_reference():
    rng = np.random.default_rng(20261215)
    centres = np.array([[0.0, 0.0, 0.0], [3.0, 1.0, 0.0], [0.0, 4.0, 2.0], [2.5, 3.5, -2.0]])
    blobs = []
    for c, size in zip(centres, [200, 150, 150, 100]):
        a = rng.normal(size=(3, 3)) * 0.6
        blobs.append(c + rng.normal(size=(size, 3)) @ a)
    points = np.vstack(blobs)
    write_points("gmm_points.csv", points)
    with open("gmm_reference.csv", "w") as out:
        out.write("n_components,n_init,mean_log_likelihood\n")
        for k, n_init in [(2, 10), (3, 10), (4, 20)]:
            gm = GaussianMixture(n_components=k, covariance_type="full", n_init=n_init,
                                 random_state=7).fit(points)
            out.write(f"{k},{n_init},{gm.score(points):.17g}\n")


def hdbscan_reference():
    rng = np.random.default_rng(77)
    sets = {
        "blobs": np.vstack([
            rng.normal([0, 0], 0.4, size=(120, 2)),
            rng.normal([4, 0], 0.6, size=(90, 2)),
            rng.normal([2, 4], 0.3, size=(60, 2)),
            rng.uniform(-3, 7, size=(30, 2)),
        ]),
        "elongated": np.vstack([
            np.column_stack([rng.uniform(0, 6, 150), rng.normal(0, 0.2, 150)]),
            np.column_stack([rng.uniform(0, 6, 150), rng.normal(2.0, 0.2, 150)]),
            rng.normal([8, 1], 0.5, size=(80, 2)),
            rng.uniform(-2, 10, size=(20, 2)),
        ]),
    }
    for name, points in sets.items():
        path = f"hdbscan_points_{name}.csv"
        write_points(path, points)
        for min_pts in (5, 15):
            script = (f'x <- as.matrix(read.csv("{path}", header=FALSE));'
                      f'r <- dbscan::hdbscan(x, minPts={min_pts});'
                      f'write(r$cluster, "hdbscan_labels_{name}_{min_pts}.csv", ncolumns=1)')
            subprocess.run(["Rscript", "-e", script], check=True)


if __name__ == "__main__":
    gmm_reference()
    hdbscan_reference()
