# KAVELO: the two commands are `make run` and `make test`; both install what they need first.
SHELL := /bin/bash
.DEFAULT_GOAL := run

PORT ?= 8420
BUILD ?= build
JOBS ?= 2
PREFIX ?= /usr/local

# Debian packages the project needs to build, run and test.
APT_PACKAGES := build-essential cmake pkg-config git \
	libgtest-dev libcpp-httplib-dev nlohmann-json3-dev libbrotli-dev \
	libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev \
	chromium xvfb xauth x11-utils xdotool imagemagick sqlite3 \
	librsvg2-bin icnsutils \
	desktop-file-utils appstream dbus-daemon python3-gi python3-icalendar \
	fonts-dejavu-core fonts-noto-color-emoji fonts-wqy-microhei fonts-symbola \
	postgresql-15 postgresql-15-pgtap libtap-parser-sourcehandler-pgtap-perl \
	postgresql-common libpq-dev libssl-dev libboost-dev libcurl4-openssl-dev zlib1g-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
export TZ ?= Europe/Paris

.PHONY: setup setup-apt setup-npm native typecheck unit ctest e2e test run serve bench install publish icons clean backend backend-invite

setup: setup-apt setup-npm

# apt only when something is missing; the dpkg lock is waited for, not fought.
setup-apt:
	@missing=""; \
	for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	command -v node >/dev/null || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "apt: installation de$$missing"; \
	  $(SUDO) apt-get -o DPkg::Lock::Timeout=600 update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $$missing; \
	fi

# npm ci only when the lock file changed since the last install.
setup-npm: node_modules/.package-lock.json
node_modules/.package-lock.json: package-lock.json package.json
	npm ci --no-audit --no-fund
	@touch $@

native: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

typecheck: setup
	npx tsc -p tsconfig.json

unit: setup
	node --test tests/unit/

ctest: native
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

e2e: native
	cmake --build $(BUILD) --target desktop_test_helpers -j$(JOBS)
	node --test --test-concurrency=1 tests/e2e/

test: setup typecheck unit ctest e2e

serve: native
	$(BUILD)/tools/kavelo-serve --root .publication --port $(PORT)

# The desktop program when there is a screen to show it on; otherwise the
# development server, whose address can be opened from elsewhere.
run: native
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  exec $(BUILD)/desktop/kavelo; \
	else \
	  echo "Pas d'affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY) : le programme de bureau ne peut pas s'ouvrir ici, démarrage du serveur de développement."; \
	  exec $(BUILD)/tools/kavelo-serve --root .publication --port $(PORT); \
	fi

# PREFIX=/usr/local by default; DESTDIR is honoured for packaging.
install: native
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# make publish DEST=folder: the site's files, with a fresh version.json.
publish:
	@[ -n "$(DEST)" ] || { echo "usage : make publish DEST=dossier" >&2; exit 2; }
	tools/publish.sh "$(DEST)"

# Redraws every icon from desktop/icons/kavelo.svg (the results are committed).
icons: setup-apt
	tools/icons.sh

bench: native
	cmake --build $(BUILD) --target desktop_test_helpers -j$(JOBS)
	node bench/run.js

clean:
	rm -rf $(BUILD)

# The local backend (PostgreSQL 15 + kavelo-backend) on 127.0.0.1:$(BACKEND_PORT);
# its database, settings, secret and outbox live in $(BACKEND_DIR).
BACKEND_DIR ?= $(HOME)/.local/share/kavelo/backend
BACKEND_PORT ?= 54321
backend: native
	backend/run-local.sh "$(BACKEND_DIR)" $(BACKEND_PORT) $(BUILD)/backend/kavelo-backend

# One invitation code for the local backend (the first account needs one).
backend-invite: native
	backend/run-local.sh "$(BACKEND_DIR)" $(BACKEND_PORT) $(BUILD)/backend/kavelo-backend invite
