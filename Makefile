# Vok -- thin front end over CMake.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
# The sub-makes of CMake's build do not announce every directory.
MAKEFLAGS += --no-print-directory

.PHONY: all build deps demo test shell asan-test bench install uninstall deb clean clean-tcl9

all: build

# The Debian packages the build needs, installed when missing; runs before
# a build directory is first configured.
deps:
	tools/deps.sh

$(BUILD)/CMakeCache.txt:
	tools/deps.sh
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

demo: build
	@TCLLIBPATH=$(abspath $(BUILD)) tclsh demo/tour.tcl

# Without TESTFLAGS: every test through CTest. With TESTFLAGS, as in TEA
# projects: tests/all.tcl with those tcltest flags, on Tcl 8.6 or, with
# TCL=9, on the Tcl 9 the build found (make test TESTFLAGS="-file zip.test
# -match zip-3*"); the temporary files go to $(BUILD)/all-tcl$(TCL).
TCL ?= 8.6
TESTFLAGS ?=
# The shell of the Tcl that TCL names, and the folder of its test fixtures.
tclsh = $$(sed -n 's/^$(if $(filter 9 9.%,$(TCL)),TCLSH9:INTERNAL,TCLSH:FILEPATH)=//p' $(BUILD)/CMakeCache.txt)
fixtures = $(abspath $(BUILD))$(if $(filter 9 9.%,$(TCL)),/tcl9)

test: build
ifeq ($(strip $(TESTFLAGS)),)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
else
	@sh=$(tclsh); [ -n "$$sh" ] || { echo "no Tcl $(TCL) in $(BUILD)" >&2; exit 1; }; \
	mkdir -p $(BUILD)/all-tcl$(TCL) && cd $(BUILD)/all-tcl$(TCL) && \
	VOK_BUILD=$(fixtures) TCLLIBPATH=$(abspath $(BUILD)) "$$sh" $(CURDIR)/tests/all.tcl \
	    -tmpdir $$PWD $(TESTFLAGS)
endif

# A tclsh (Tcl 9's with TCL=9) with the built package on its path.
shell: build
	@sh=$(tclsh); [ -n "$$sh" ] || { echo "no Tcl $(TCL) in $(BUILD)" >&2; exit 1; }; \
	VOK_BUILD=$(fixtures) TCLLIBPATH=$(abspath $(BUILD)) "$$sh"

$(ASAN_BUILD)/CMakeCache.txt:
	tools/deps.sh
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVOK_SANITIZE=ON

asan-test: $(ASAN_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The bench builds its C peer and runs the Tcl 9 rows with the Tcl 9 the
# build found.
bench: build
	$(CMAKE) --build $(BUILD) --target vokrsref
	TCLLIBPATH=$(CURDIR)/$(BUILD) VOK_RSREF=$(CURDIR)/$(BUILD)/vokrsref \
	    VOK_TCLSH9=$$(sed -n 's/^TCLSH9:INTERNAL=//p' $(BUILD)/CMakeCache.txt) tclsh bench/bench.tcl

install: build
	$(CMAKE) --install $(BUILD)

# The Debian packages tcl-vok and tcl-vok-dev, built from a copy of the tree
# in $(DEB_BUILD)/src; the .deb files land in $(DEB_BUILD)/.
DEB_BUILD ?= build-deb
deb:
	tools/deb.sh $(DEB_BUILD)

# Removes the files that the last install from $(BUILD) wrote, as its
# manifest lists them (below DESTDIR when one is given), naming each file
# it removed; then the folders that installs created (install_dirs.txt,
# written by the install) once they are empty, and forgets those.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)" >&2; exit 1; }
	@n=0; while IFS= read -r f || [ -n "$$f" ]; do \
	  case "$$f" in "$(DESTDIR)"/*) ;; *) f="$(DESTDIR)$$f" ;; esac; \
	  if [ -f "$$f" ] || [ -L "$$f" ]; then rm -f "$$f" && echo "removed $$f" && n=$$((n + 1)); fi; \
	done < $(BUILD)/install_manifest.txt; \
	if [ -f $(BUILD)/install_dirs.txt ]; then \
	  LC_ALL=C sort -r -u $(BUILD)/install_dirs.txt | while IFS= read -r d; do \
	    if [ -d "$$d" ] && rmdir "$$d" 2>/dev/null; then echo "removed $$d/"; fi; \
	  done; \
	  while IFS= read -r d; do [ ! -d "$$d" ] || echo "$$d"; done \
	    < $(BUILD)/install_dirs.txt > $(BUILD)/install_dirs.tmp; \
	  mv $(BUILD)/install_dirs.tmp $(BUILD)/install_dirs.txt; \
	fi; \
	[ $$n -gt 0 ] || echo "nothing to remove: no file of $(BUILD)/install_manifest.txt is there$(if $(DESTDIR), below $(DESTDIR))" >&2

# Every build folder the targets below make. build-tcl9/ is kept: it is
# the Tcl 9 that tools/tcl9.sh fetched and built once (when the system has
# none); `make clean-tcl9` removes it.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(VALGRIND_BUILD) $(TSAN_BUILD) $(DEB_BUILD)

clean-tcl9:
	rm -rf build-tcl9

# ------------------------------------------------------------ hardening
# Fuzz targets (clang, libFuzzer, ASan/UBSan) in build-fuzz/; `make fuzz`
# runs each for FUZZ_SECONDS, several at once. Seeds come from build/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)

.PHONY: fuzz-build fuzz

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ $(CMAKE) -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: build fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Every tcltest file under valgrind's memcheck, over a build whose package
# memory comes from the system allocator; fails on any memcheck error or
# definite leak (libtcl's own allocations are suppressed).
VALGRIND_BUILD ?= build-valgrind
VALGRIND ?= valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
	--errors-for-leak-kinds=definite --suppressions=$(CURDIR)/tests/valgrind.supp

.PHONY: valgrind-test

$(VALGRIND_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(VALGRIND_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVOK_SYSTEM_ALLOC=ON

valgrind-test: $(VALGRIND_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(VALGRIND_BUILD) -j $(JOBS)
	mkdir -p $(VALGRIND_BUILD)/valgrind
	cd $(VALGRIND_BUILD) && ls $(CURDIR)/tests/*.test | xargs -P $(JOBS) -I{} sh -c \
	  'n=$$(basename {} .test); VOK_BUILD=$$PWD TCLLIBPATH=$$PWD $(VALGRIND) \
	     --log-file=valgrind/$$n.log tclsh $(CURDIR)/tests/run.tcl {} > valgrind/$$n.out 2>&1 \
	   && echo "$$n: clean" || { echo "$$n: FAILED, see $(VALGRIND_BUILD)/valgrind/$$n.log"; exit 1; }'

# The thread test under ThreadSanitizer: the package built with
# -fsanitize=thread in build-tsan/, tclsh run with libtsan preloaded: the
# threads of interpreters and the workers of zip and bz2 on threads (bz2
# decompression with Vok's own decoder among them).
TSAN_BUILD ?= build-tsan
.PHONY: tsan-test

$(TSAN_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVOK_TESTS=ON -DVOK_SANITIZE=thread

tsan-test: $(TSAN_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS) --target vok vokbz2 voktest
	cd $(TSAN_BUILD) && for t in threads parallel bzdec; do \
	  LD_PRELOAD=$$($(CXX) -print-file-name=libtsan.so) \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_signal_unsafe=0 suppressions=$(CURDIR)/tests/tsan.supp" \
	  LD_LIBRARY_PATH=$(CURDIR)/$(TSAN_BUILD) VOK_BUILD=$(CURDIR)/$(TSAN_BUILD) \
	  TCLLIBPATH=$(CURDIR)/$(TSAN_BUILD) tclsh $(CURDIR)/tests/run.tcl $(CURDIR)/tests/$$t.test || exit $$?; \
	done

# 1 GiB through attached and immediate transformations, and positions
# beyond 2 GiB; not part of `make test` (minutes, several GiB of disk).
BIGDATA_MIB ?= 1024

.PHONY: bigdata-test

# With a Tcl 9, then results past 2 GiB on it (tests/bigdata/past2g.tcl,
# about 5 GiB of memory); alone: make bigdata-test9.
bigdata-test: build
	TCLLIBPATH=$(CURDIR)/$(BUILD) tclsh tests/bigdata/bigdata.tcl $(CURDIR)/$(BUILD)/bigdata $(BIGDATA_MIB)
	rm -rf $(BUILD)/bigdata
	@sh=$$(sed -n 's/^TCLSH9:INTERNAL=//p' $(BUILD)/CMakeCache.txt); \
	if [ -n "$$sh" ]; then $(MAKE) bigdata-test9; else echo "no Tcl 9: results past 2 GiB not tested"; fi

.PHONY: bigdata-test9
bigdata-test9: build
	@sh=$$(sed -n 's/^TCLSH9:INTERNAL=//p' $(BUILD)/CMakeCache.txt); \
	[ -n "$$sh" ] || { echo "no Tcl 9 in $(BUILD)" >&2; exit 1; }; \
	TCLLIBPATH=$(CURDIR)/$(BUILD) "$$sh" tests/bigdata/past2g.tcl $(CURDIR)/$(BUILD)/bigdata9
	rm -rf $(BUILD)/bigdata9
