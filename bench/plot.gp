# Draws the benchmark's wall time and peak memory per corpus size as one
# SVG of two panels, both on log-log scales: time or memory that grows
# linearly with the corpus is a straight line of slope 1, parallel to
# wc -w's time or to the corpus's own size.
#   gnuplot -c bench/plot.gp DATAFILE OUTFILE.svg
# DATAFILE is corpus_bench's plot.dat: index 0 the gentle corpora, index 1
# the diverse ones; columns MB, wc -w s, gabblor1 s, gabblor2 s, gabblor1
# peak MB, gabblor2 peak MB.
set terminal svg size 760,900 dynamic font "sans,13" background "white"
set output ARG2
set multiplot layout 2,1
set logscale xy
set xlabel "corpus size (MB)"
set format y "%g"
set grid xtics ytics mxtics mytics lc "#dddddd"
set key top left box opaque

set title "Wall time per corpus size (all CPUs, medians)"
set ylabel "wall time (s)"
plot ARG1 index 1 using 1:3 with linespoints lc "#1f77b4" lw 2 pt 7 title "gabblor1, diverse", \
     ''   index 1 using 1:4 with linespoints lc "#d62728" lw 2 pt 7 title "gabblor2, diverse", \
     ''   index 1 using 1:2 with linespoints lc "#555555" lw 2 pt 7 title "wc -w, diverse", \
     ''   index 0 using 1:3 with linespoints lc "#1f77b4" lw 1.5 dt 2 pt 6 title "gabblor1, gentle", \
     ''   index 0 using 1:4 with linespoints lc "#d62728" lw 1.5 dt 2 pt 6 title "gabblor2, gentle", \
     ''   index 0 using 1:2 with linespoints lc "#555555" lw 1.5 dt 2 pt 6 title "wc -w, gentle"

set title "Peak resident memory per corpus size (medians)"
set ylabel "peak memory (MB)"
plot ARG1 index 1 using 1:6 with linespoints lc "#d62728" lw 2 pt 7 title "gabblor2, diverse", \
     ''   index 1 using 1:5 with linespoints lc "#1f77b4" lw 2 pt 7 title "gabblor1, diverse", \
     ''   index 0 using 1:6 with linespoints lc "#d62728" lw 1.5 dt 2 pt 6 title "gabblor2, gentle", \
     ''   index 0 using 1:5 with linespoints lc "#1f77b4" lw 1.5 dt 2 pt 6 title "gabblor1, gentle", \
     ''   index 1 using 1:1 with lines lc "#555555" lw 1.5 dt 3 title "the corpus itself"
unset multiplot
