"""The relabelling job with pandas, a reference for the benchmark.

Run as: python3 relabel_pandas.py G  (writes preprocessed_G and matching_table_G; a G
ending in .gz is read through gzip and both outputs are written gzip-compressed)
"""
import gzip
import sys

import numpy as np
import pandas as pd


def open_text(name, mode):
    """The file as text, through gzip when its name ends in .gz (level 6, gzip's own default)."""
    if name.endswith(".gz"):
        return gzip.open(name, mode + "t", compresslevel=6)
    return open(name, mode)


path = sys.argv[1]
with open_text(path, "r") as f:
    count_line = [f.readline() for _ in range(3)][2]
fields = count_line.split(" ")
n, e = int(fields[2]), int(fields[4])
print(f"{n}\t{e}", flush=True)

# read_csv infers the compression from the name.
pairs = pd.read_csv(path, sep="\t", skiprows=4, header=None, nrows=e, dtype=np.int64, engine="c")
codes, uniques = pd.factorize(pairs.to_numpy().ravel())  # row-major: source before target
with open_text("preprocessed_" + path, "w") as out:
    out.write(f"{n}\t{e}\n")
    pd.DataFrame(codes.reshape(-1, 2)).to_csv(out, sep="\t", header=False, index=False)
table = np.zeros(n, dtype=np.int64)
table[: len(uniques)] = uniques
with open_text("matching_table_" + path, "w") as out:
    pd.DataFrame({"dense": np.arange(n), "id": table}).to_csv(out, sep="\t", header=False, index=False)
