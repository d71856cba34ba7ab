# Tamberlo: `make run` builds and starts the app against the local stand-in backend;
# `make test` installs what is missing, builds and runs every suite.
SHELL := /bin/bash
.DEFAULT_GOAL := build

NPROC := $(shell nproc 2>/dev/null || echo 2)

# The API base URL compiled into the pages: the stand-in for development, empty for a release.
ifeq ($(RELEASE),1)
API_URL :=
else
API_URL := http://localhost:8787
endif

# Warnings are errors in CI (CI=true there), not on a developer's machine.
WERROR := $(if $(filter-out 0 false no,$(CI)),ON,OFF)

.PHONY: deps build test run bench fuzz clean format

deps:
	scripts/install-deps.sh

build: deps
	VITE_TAMBERLO_API_URL='$(API_URL)' npm run build
	node shell/tools/embed-assets.mjs --dist dist/renderer --out build/generated/embedded_assets.cpp --namespace tamberlo
	node shell/tools/embed-scripts.mjs --internals shell/js/internals.js --global build/shell-js/global.js --names app/page-names.json --out build/generated/shell_scripts.cpp
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBERLO_WERROR=$(WERROR)
	cmake --build build -j$(NPROC)

test: build
	scripts/run-suites.sh

# The stand-in's port is checked before the build: when it is taken, nothing is built or started.
run:
	scripts/run-app.sh --check-port
	$(MAKE) build
	scripts/run-app.sh

# Each libFuzzer target for a minute (FUZZ_SECONDS), on its seed corpus; `make test` runs them for seconds.
FUZZ_SECONDS ?= 60
fuzz: build
	scripts/fuzz.sh $(FUZZ_SECONDS)

bench: build
	scripts/test-session.sh node bench/run.mjs

format: deps
	scripts/format.sh

clean:
	rm -rf build build-fuzz dist
