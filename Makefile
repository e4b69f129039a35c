# Two commands for a fresh Debian 12 machine: `make run` and `make test`.
SHELL := /bin/bash
export PATH := $(CURDIR)/.tools/node/node_modules/.bin:$(PATH)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup web build run test test-unit test-web test-e2e test-smoke bench clean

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

test: build
	$(MAKE) --no-print-directory test-unit test-web test-e2e test-smoke

test-unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-web:
	npx vitest run --config vitest.config.js

test-e2e:
	TAVLIN_BIN=$(CURDIR)/$(BUILD)/tavlin-zazezedez npx vitest run --config vitest.e2e.config.js

test-smoke:
	tests/smoke/window-smoke $(BUILD)

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD) web/dist
