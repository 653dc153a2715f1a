# The relabelling job as an awk program, a reference for the benchmark.
# Run as: mawk -v edges_out=preprocessed_G -v table_out=matching_table_G -f relabel.awk G
BEGIN { k = 0 }
NR == 3 { n = $3 + 0; e = $5 + 0; print n "\t" e; print n "\t" e > edges_out; next }
NR <= 4 { next }
{
  for (i = 1; i <= NF && c < 2 * e; i++) {
    x = $i
    if (!(x in dense)) { dense[x] = k; original[k++] = x }
    if (c++ % 2 == 0) s = dense[x]; else print s "\t" dense[x] > edges_out
  }
}
END { for (i = 0; i < n; i++) print i "\t" ((i in original) ? original[i] : 0) > table_out }
