# Runs the fuzzer over the seeds (SEEDS) and the kept corpus (CORPUS: the
# inputs of a longer run that reach further into the code, minimised) for a
# fixed number of inputs (RUNS) from a fixed random seed: a run costs the
# same every time, and a failure is the same on every machine. The inputs it
# finds go to a fresh WORK/corpus and are dropped afterwards; a crashing
# input is kept in WORK/artifacts for replay: FUZZER <file>.
file(REMOVE_RECURSE ${WORK}/corpus)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -timeout=10 -rss_limit_mb=2048
          -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${SEEDS} ${CORPUS}
  RESULT_VARIABLE result)
file(REMOVE_RECURSE ${WORK}/corpus)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${result}); reproducers in ${WORK}/artifacts")
endif()
