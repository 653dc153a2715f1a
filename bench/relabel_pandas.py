"""The relabelling job with pandas, a reference for the benchmark.

Run as: python3 relabel_pandas.py G  (writes preprocessed_G and matching_table_G)
"""
import sys

import numpy as np
import pandas as pd

path = sys.argv[1]
with open(path) as f:
    count_line = [f.readline() for _ in range(3)][2]
fields = count_line.split(" ")
n, e = int(fields[2]), int(fields[4])
print(f"{n}\t{e}", flush=True)

pairs = pd.read_csv(path, sep="\t", skiprows=4, header=None, nrows=e, dtype=np.int64, engine="c")
codes, uniques = pd.factorize(pairs.to_numpy().ravel())  # row-major: source before target
with open("preprocessed_" + path, "w") as out:
    out.write(f"{n}\t{e}\n")
    pd.DataFrame(codes.reshape(-1, 2)).to_csv(out, sep="\t", header=False, index=False)
table = np.zeros(n, dtype=np.int64)
table[: len(uniques)] = uniques
pd.DataFrame({"dense": np.arange(n), "id": table}).to_csv(
    "matching_table_" + path, sep="\t", header=False, index=False)
