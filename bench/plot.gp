# Draws the benchmark's seconds per corpus size as an SVG, on log-log
# scales: time that grows linearly with the corpus is a straight line of
# slope 1, parallel to wc -w's.
#   gnuplot -c bench/plot.gp DATAFILE OUTFILE.svg
# DATAFILE is corpus_bench's plot.dat: index 0 the gentle corpora, index 1
# the diverse ones; columns MB, wc -w s, gabblor1 s, gabblor2 s.
set terminal svg size 760,500 dynamic font "sans,13" background "white"
set output ARG2
set title "Wall time per corpus size (all CPUs, medians)"
set logscale xy
set xlabel "corpus size (MB)"
set ylabel "wall time (s)"
set format y "%g"
set grid xtics ytics mxtics mytics lc "#dddddd"
set key top left box opaque
plot ARG1 index 1 using 1:3 with linespoints lc "#1f77b4" lw 2 pt 7 title "gabblor1, diverse", \
     ''   index 1 using 1:4 with linespoints lc "#d62728" lw 2 pt 7 title "gabblor2, diverse", \
     ''   index 1 using 1:2 with linespoints lc "#555555" lw 2 pt 7 title "wc -w, diverse", \
     ''   index 0 using 1:3 with linespoints lc "#1f77b4" lw 1.5 dt 2 pt 6 title "gabblor1, gentle", \
     ''   index 0 using 1:4 with linespoints lc "#d62728" lw 1.5 dt 2 pt 6 title "gabblor2, gentle", \
     ''   index 0 using 1:2 with linespoints lc "#555555" lw 1.5 dt 2 pt 6 title "wc -w, gentle"
