# The two commands of the README:
#   make demo   build everything and run the demo in the virtual console
#   make test   build and run every test, on the host and for the console under qemu
PACKAGES := cmake ninja-build g++ g++-mipsel-linux-gnu qemu-user googletest libgtest-dev \
            libgmock-dev libbenchmark-dev libglm-dev libpng-dev clang libclang-rt-14-dev libosmesa6-dev

.PHONY: all deps demo test test-host test-mipsel release bench clean
all: release

# Installs what is missing (as root), or names the one command that would.
deps:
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

release: deps
	cmake --preset release
	cmake --build --preset release

demo: release
	@if [ -x build/bin/ps2demo ] && [ -x build/bin/ps2sim ]; then \
	  build/bin/ps2sim -- build/bin/ps2demo; \
	else \
	  echo "built the libraries into build/release; the demo and the virtual console are not written yet"; \
	fi

test-host: deps
	cmake --preset host
	cmake --build --preset host
	ctest --preset host

test-mipsel: deps
	cmake --preset mipsel
	cmake --build --preset mipsel
	ctest --preset mipsel

test: test-host test-mipsel

clean:
	rm -rf build out
