# The two commands of the README:
#   make demo   build everything and run the demo in the virtual console
#   make test   build and run every test, on the host and for the console under qemu
# What the demo needs (build, window, pictures; xdotool only asks whether a display
# answers), and what only the tests and benchmarks need on top of it.
DEMO_PACKAGES := cmake ninja-build g++ pkg-config libpng-dev libsdl2-dev xdotool libcpp-httplib-dev
TEST_PACKAGES := g++-mipsel-linux-gnu qemu-user googletest libgtest-dev libgmock-dev \
                 libbenchmark-dev libglm-dev clang clang-format libclang-rt-14-dev libosmesa6-dev xvfb xauth \
                 chromium chromium-driver python3-selenium
PACKAGES := $(DEMO_PACKAGES) $(TEST_PACKAGES)

.PHONY: all deps deps-demo demo release-demo test test-host test-mipsel format-check release bench clean
all: release

# Installs what is missing of $(PACKAGES) (as root), or names the one command that would.
deps deps-demo:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; \
	  done | tr '\n' ' '); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing: $$missing"; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "missing packages; run:"; echo "  sudo apt-get install -y $$missing"; exit 1; \
	  fi; \
	fi
deps-demo: PACKAGES := $(DEMO_PACKAGES)

# The benchmarks are left out while Google Benchmark is not installed (make demo).
release: deps
	cmake --preset release
	cmake --build --preset release
release-demo: deps-demo
	cmake --preset release
	cmake --build --preset release

# With a display: the demo in a window, played with the keyboard (F12 screenshots go to
# out/). Headless: it plays demo/scenario.txt and its frames go to out/.
demo: release-demo
	@mkdir -p out
	@if [ -n "$$DISPLAY" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then \
	  echo "arrow keys: pad 0's directions; Escape: quit (button 8); Space: pause; F12: screenshot in out/; ps2sim --help: all keys"; \
	  cd out && ../build/bin/ps2sim -- ../build/bin/ps2demo; \
	else \
	  build/bin/ps2sim --headless --script demo/scenario.txt --png out/demo%03d.png --every 20 \
	    --record out/demo.rec -- build/bin/ps2demo && \
	  echo "frames of the run: $$(ls out/demo*.png | tr '\n' ' ')" && \
	  echo "replay them with: build/bin/ps2sim replay out/demo.rec --png 'out/replay%03d.png' --every 20" && \
	  echo "see what the GS was given: build/bin/ps2sim dump out/demo.rec --frame 20"; \
	fi

test-host: deps
	cmake --preset host
	cmake --build --preset host
	ctest --preset host

test-mipsel: deps
	cmake --preset mipsel
	cmake --build --preset mipsel
	ctest --preset mipsel

# Every C and C++ source as .clang-format has it ('clang-format -i FILE' mends one).
format-check: deps
	@files=$$(git ls-files '*.c' '*.h' '*.cpp' '*.hpp' 2>/dev/null || \
	          find . -path ./build -prune -o -name '*.[ch]' -print -o -name '*.[ch]pp' -print); \
	clang-format --style=file --dry-run --Werror $$files

test: format-check test-host test-mipsel

clean:
	rm -rf build out
