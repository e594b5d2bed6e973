# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A loopback Redfish service for tests, in front of settings-tool.

It serves what a management controller serves of the settings, on
127.0.0.1 and a free port, for a bounded time:

    /redfish                                     the protocol versions
    /redfish/v1                                  the service root (Systems, Registries)
    /redfish/v1/Systems, /redfish/v1/Systems/1   one ComputerSystem: Bios, Boot, Actions
    /redfish/v1/Systems/1/Bios                   show CURRENT --redfish
    /redfish/v1/Systems/1/Bios/Settings          show PENDING --redfish --settings-object
    /redfish/v1/Registries                       one MessageRegistryFile
    /redfish/v1/Registries/ID                    its Location, the registry's URI
    /redfish/v1/Registries/ID/ID.json            catalogue --redfish

CURRENT holds the values the driver loaded at this boot, PENDING those it
loads at the next (the stored variable). A PATCH of the settings object is
handed whole to `settings-tool set PENDING --redfish - -o PENDING`: 200
and the new settings object when the tool takes it, 400 with the tool's
message when it refuses. The tool's documents are served byte for byte as
it prints them; what the service writes itself (root, system, collections,
the registry file) is written here from the DMTF's schemas. Every request
is kept in `requests`, with its body as it came."""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading

ROOT = "/redfish/v1"
SYSTEM = ROOT + "/Systems/1"
BIOS = SYSTEM + "/Bios"
SETTINGS = BIOS + "/Settings"
REGISTRIES = ROOT + "/Registries"
# Enough for any test run; the service stops by itself after it.
DEFAULT_LIFETIME = 300


def _document(odata_type, odata_id, ident, name, **members):
    doc = {"@odata.type": odata_type, "@odata.id": odata_id, "Id": ident, "Name": name}
    doc.update(members)
    return doc


def _collection(odata_type, odata_id, name, members):
    return {"@odata.type": odata_type, "@odata.id": odata_id, "Name": name,
            "Members": [{"@odata.id": m} for m in members], "Members@odata.count": len(members)}


class Request:
    """One request as the service saw it."""

    def __init__(self, method, path, body, status):
        self.method, self.path, self.body, self.status = method, path, body, status
        self.tool = None  # the settings-tool run a PATCH went through: (args, returncode, stdout, stderr)

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"{self.method} {self.path} -> {self.status}"


class Service:
    """The service over two records, CURRENT and PENDING (bytes), kept as
    files in a folder of its own; use it as a context manager."""

    def __init__(self, tool, current, pending, lifetime=DEFAULT_LIFETIME):
        self.tool = os.path.abspath(tool)
        self.folder = tempfile.mkdtemp(prefix="settings-redfish-")
        self.current_file = os.path.join(self.folder, "current.bin")
        self.pending_file = os.path.join(self.folder, "pending.bin")
        for path, data in ((self.current_file, current), (self.pending_file, pending)):
            with open(path, "wb") as out:
                out.write(bytes(data))
        self.lifetime = lifetime
        self.requests = []
        self.lock = threading.Lock()
        self.server = None
        self.thread = None
        self.timer = None
        self.registry_text = self.run_tool(["catalogue", "--redfish"]).stdout
        self.registry_id = json.loads(self.registry_text)["Id"]

    # ---- the tool

    def run_tool(self, args, check=True):
        result = subprocess.run([self.tool] + args, capture_output=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError(f"settings-tool {' '.join(args)}: exit {result.returncode}: "
                               f"{result.stderr.decode(errors='replace')}")
        return result

    def bios_text(self):
        return self.run_tool(["show", self.current_file, "--redfish", "--redfish-uri", BIOS]).stdout

    def settings_text(self):
        return self.run_tool(["show", self.pending_file, "--redfish", "--settings-object", "--redfish-uri",
                              BIOS]).stdout

    def pending(self):
        with open(self.pending_file, "rb") as data:
            return data.read()

    # ---- what the service writes itself

    def registry_file_uri(self):
        return f"{REGISTRIES}/{self.registry_id}"

    def registry_uri(self):
        return f"{self.registry_file_uri()}/{self.registry_id}.json"

    def own_documents(self):
        # MessageRegistryFile: Registry is the registry's name with its
        # major and minor version; the file's Id is the registry's Id, by
        # which a client that reads the Bios resource's AttributeRegistry
        # finds it too.
        name_and_minor = self.registry_id.rsplit(".", 1)[0]
        return {
            "/redfish": {"v1": ROOT + "/"},
            ROOT: _document("#ServiceRoot.v1_5_0.ServiceRoot", ROOT, "RootService", "Loopback Redfish service",
                            RedfishVersion="1.6.0", UUID="00000000-0000-4000-8000-000000000001",
                            Systems={"@odata.id": ROOT + "/Systems"}, Registries={"@odata.id": REGISTRIES},
                            Links={}),
            ROOT + "/Systems": _collection("#ComputerSystemCollection.ComputerSystemCollection", ROOT + "/Systems",
                                           "Computer systems", [SYSTEM]),
            SYSTEM: _document("#ComputerSystem.v1_5_0.ComputerSystem", SYSTEM, "1", "Test system",
                              SystemType="Physical", PowerState="On", Bios={"@odata.id": BIOS},
                              Boot={"BootSourceOverrideEnabled": "Disabled", "BootSourceOverrideTarget": "None"},
                              Actions={"#ComputerSystem.Reset": {
                                  "target": SYSTEM + "/Actions/ComputerSystem.Reset",
                                  "ResetType@Redfish.AllowableValues": ["On", "ForceOff", "ForceRestart"]}}),
            REGISTRIES: _collection("#MessageRegistryFileCollection.MessageRegistryFileCollection", REGISTRIES,
                                    "Registries", [self.registry_file_uri()]),
            self.registry_file_uri(): _document(
                "#MessageRegistryFile.v1_1_0.MessageRegistryFile", self.registry_file_uri(), self.registry_id,
                "Processor settings attribute registry file", Languages=["en"], Registry=name_and_minor,
                Location=[{"Language": "en", "Uri": self.registry_uri()}]),
        }

    # ---- serving

    def get(self, path):
        """(status, body bytes) of a GET."""
        path = path.rstrip("/") or "/"
        if path == BIOS:
            return 200, self.bios_text()
        if path == SETTINGS:
            return 200, self.settings_text()
        if path == self.registry_uri():
            return 200, self.registry_text
        own = self.own_documents()
        if path in own:
            return 200, json.dumps(own[path], indent=2).encode() + b"\n"
        return 404, _error("Base.1.0.ResourceMissingAtURI", f"no resource at {path}")

    def patch(self, path, body, request):
        if path.rstrip("/") != SETTINGS:
            return 405, _error("Base.1.0.ActionNotSupported", f"{path} takes no PATCH; PATCH {SETTINGS}")
        # The body goes to the tool as it came, on standard input.
        args = ["set", self.pending_file, "--redfish", "-", "-o", self.pending_file]
        result = subprocess.run([self.tool] + args, input=body, capture_output=True, timeout=60)
        request.tool = (args, result.returncode, result.stdout.decode(errors="replace"),
                        result.stderr.decode(errors="replace"))
        if result.returncode != 0:
            return 400, _error("Base.1.0.PropertyValueError", result.stderr.decode(errors="replace").strip())
        return 200, self.settings_text()

    def start(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, method, body=b""):
                request = Request(method, self.path, body, None)
                if method == "GET":
                    status, text = service.get(self.path)
                elif method == "PATCH":
                    with service.lock:
                        status, text = service.patch(self.path, body, request)
                else:
                    status, text = 405, _error("Base.1.0.ActionNotSupported", f"{method} is not served here")
                request.status = status
                with service.lock:
                    service.requests.append(request)
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("OData-Version", "4.0")
                self.send_header("Content-Length", str(len(text)))
                # One request a connection: no client reuses a connection
                # the service may have dropped.
                self.send_header("Connection", "close")
                self.close_connection = True
                self.end_headers()
                self.wfile.write(text)

            def body(self):
                return self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))

            def do_GET(self):
                self.answer("GET")

            def do_PATCH(self):
                self.answer("PATCH", self.body())

            def do_POST(self):
                self.answer("POST", self.body())

            def do_PUT(self):
                self.answer("PUT", self.body())

            def do_DELETE(self):
                self.answer("DELETE")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.timer = threading.Timer(self.lifetime, self.server.shutdown)
        self.timer.daemon = True
        self.timer.start()
        return self

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def patches(self):
        with self.lock:
            return [r for r in self.requests if r.method == "PATCH"]

    def stop(self):
        if self.timer is not None:
            self.timer.cancel()
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _error(code, message):
    return json.dumps({"error": {"code": code, "message": message,
                                 "@Message.ExtendedInfo": [{"MessageId": code, "Message": message}]}},
                      indent=2).encode() + b"\n"


# --------------------------------------------------------------------------
# The two clients, as Debian packages them.

PYTHON = "/usr/bin/python3"  # Debian's interpreter, which sees python3-sushy
CLIENT_USER, CLIENT_PASSWORD = "operator", "loopback"


def sushy_bios(url):
    """sushy's Bios resource of the service's system. Debian's python3-sushy
    lacks sushy's own folder of standard message registries, which it lists
    before any registry lookup (FileNotFoundError: .../standard_registries/);
    the service offers none of those, so the lookup is stubbed to find none."""
    import sushy
    import sushy.main
    sushy.main.Sushy._get_standard_message_registry_collection = lambda self: []
    root = sushy.Sushy(url + ROOT, auth=sushy.auth.BasicAuth(CLIENT_USER, CLIENT_PASSWORD))
    return root.get_system(SYSTEM).bios


def redfishtool(url, *args, timeout=60):
    """redfishtool against the service over plain HTTP (-S Never)."""
    host = url.split("//", 1)[1]
    return subprocess.run(["redfishtool", "-r", host, "-S", "Never", "-u", CLIENT_USER, "-p", CLIENT_PASSWORD]
                          + list(args), capture_output=True, text=True, timeout=timeout)


# --------------------------------------------------------------------------
# A fleet tool's round, for a runner that is not Debian's interpreter:
#   /usr/bin/python3 -m boots.redfish fleet TOOL RECORD SUSHY_JSON REDFISHTOOL_JSON
# prints one JSON object: the bodies as the service received them, their
# HTTP statuses, redfishtool's exit status and the pending attributes sushy
# reads afterwards.

def fleet(tool, record, sushy_changes, redfishtool_changes):
    """sushy's set_attributes(sushy_changes), then redfishtool's raw PATCH
    of redfishtool_changes, against a service whose stored record (current
    and pending alike) is record."""
    with Service(tool, record, record) as service:
        sushy_bios(service.url).set_attributes(sushy_changes)
        result = redfishtool(service.url, "raw", "PATCH", SETTINGS, "-d",
                             json.dumps({"Attributes": redfishtool_changes}))
        pending = dict(sushy_bios(service.url).pending_attributes)
        patches = service.patches()
        return {"bodies": [p.body.decode() for p in patches], "statuses": [p.status for p in patches],
                "redfishtool": result.returncode, "pending": pending,
                "messages": [p.tool[3] if p.tool else "" for p in patches]}


def _main(argv):
    if len(argv) != 6 or argv[1] != "fleet":
        raise SystemExit("usage: python3 -m boots.redfish fleet TOOL RECORD SUSHY_JSON REDFISHTOOL_JSON")
    with open(argv[3], "rb") as data:
        record = data.read()
    print(json.dumps(fleet(argv[2], record, json.loads(argv[4]), json.loads(argv[5]))))


if __name__ == "__main__":
    import sys
    _main(sys.argv)
