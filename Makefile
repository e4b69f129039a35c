# Two commands for a fresh Debian 12 machine: `make run` and `make test`.
SHELL := /bin/bash
export PATH := $(CURDIR)/.tools/node/node_modules/.bin:$(PATH)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup web build run test test-unit test-web test-e2e test-smoke test-soak test-interop bench clean

all: build

setup:
	@scripts/setup

web: setup
	npx vite build --config web/vite.config.js --logLevel warn

build: web
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tavlin-zazezedez

# Every suite, even after one fails, then a summary (scripts/test-all).
test: build
	MAKE="$(MAKE)" scripts/test-all

test-unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web:
	npx vitest run --config vitest.config.js

test-e2e:
	TAVLIN_BIN=$(CURDIR)/$(BUILD)/tavlin-zazezedez npx vitest run --config vitest.e2e.config.js

# The real window under Xvfb: the smoke run, then the soak (random reloads with calls and events
# in flight); both run even when the first fails.
test-smoke:
	status=0; tests/smoke/window-smoke $(BUILD) || status=1; tests/smoke/window-soak $(BUILD) || status=1; exit $$status

# The soak alone, with a number of reloads of your choice: make test-soak RELOADS=300
RELOADS ?= 60
test-soak:
	tests/smoke/window-soak $(BUILD) $(RELOADS)

# The real OpenClaw gateway, installed once into a cache outside the clone, under its own Node 22.
INTEROP_CACHE ?= $(or $(TAVLIN_INTEROP_CACHE),$(HOME)/.cache/tavlin-interop)
test-interop:
	TAVLIN_INTEROP_CACHE=$(INTEROP_CACHE) scripts/interop-cache >/dev/null
	PATH="$(INTEROP_CACHE)/node/node_modules/.bin:$$PATH" TAVLIN_INTEROP_CACHE=$(INTEROP_CACHE) \
	  TAVLIN_BIN=$(CURDIR)/$(BUILD)/tavlin-zazezedez npx vitest run --config vitest.interop.config.js

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
