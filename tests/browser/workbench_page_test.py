"""The workbench page in headless Chromium, against the real protolab-proxy
running the real protolab: every attack is carried out by clicking and typing
in the page alone, and judged by what the page's lab log shows.

Run one case:  workbench_page_test.py --proxy PATH --lab PATH PageTest.test_name
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None  # set in main
CHROME_FLAGS = ("--headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                "--disable-background-networking --disable-component-update --disable-sync").split()
TIMEOUT = 40  # seconds for any one thing the lab does; its pacing is one second per line
SVG_NS = "{http://www.w3.org/2000/svg}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Workbench:
    """One protolab-proxy on free ports, killed by its pid at the end."""

    def __init__(self, *args, ui=True):
        self.ui_port = free_port() if ui else 0
        self.dir = tempfile.mkdtemp(prefix="workbench-test-")
        self.transcript = os.path.join(self.dir, "run.jsonl")
        self.out = open(os.path.join(self.dir, "proxy.out"), "wb")
        self.err_path = os.path.join(self.dir, "proxy.err")
        self.err = open(self.err_path, "wb")
        command = [ARGS.proxy, "-lab", ARGS.lab, "-listen-port", str(free_port()),
                   "-server-port", str(free_port()), "-ui-port", str(self.ui_port),
                   "-transcript", self.transcript, *args]
        self.process = subprocess.Popen(command, stdout=self.out, stderr=self.err,
                                        stdin=subprocess.DEVNULL)
        self.url = "http://127.0.0.1:%d/" % self.ui_port
        if ui:
            wait_until(lambda: b"page on " in read(self.err_path), "the page's address printed")

    def api(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url.rstrip("/") + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def events(self):
        return self.api("GET", "/api/history")["events"]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:  # not written yet
        return b""


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = condition()
        except StaleElementReferenceException:
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def new_browser(width=1366, height=768):
    options = webdriver.ChromeOptions()
    for flag in CHROME_FLAGS:
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-"))
    options.add_argument("--window-size=%d,%d" % (width, height))
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Page:
    """The workbench page in one browser tab, driven as a student would."""

    def __init__(self, driver, url):
        self.d = driver
        self.d.get(url)
        wait_until(lambda: self.d.execute_script("return document.body.dataset.ready") == "1",
                   "the page to load")

    def el(self, element_id):
        return self.d.find_element(By.ID, element_id)

    def click(self, element_id):
        self.el(element_id).click()

    def type(self, element_id, text):
        field = self.el(element_id)
        field.clear()
        field.send_keys(text)

    def choose(self, element_id, value):
        Select(self.el(element_id)).select_by_value(value)

    def key(self, key):
        self.d.execute_script("document.activeElement && document.activeElement.blur()")
        ActionChains(self.d).send_keys(key).perform()

    def hold(self, workbench, party="", direction="", line_id="", line_type=""):
        self.choose("f-party", party)
        self.choose("f-dir", direction)
        self.type("f-id", line_id)
        self.type("f-type", line_type)
        self.click("hold")
        wait_until(lambda: workbench.api("GET", "/api/state")["hold"] is not None, "hold to be on")

    def run(self, protocol):
        self.choose("protocol", protocol)
        self.click("run")

    def wait_held(self, line_id, what=""):
        """Waits until the inspector shows a held line with this id; returns its seq."""
        box = self.el("inspector")
        wait_until(lambda: box.get_attribute("data-held") == "1"
                   and box.get_attribute("data-id") == str(line_id),
                   "held line id %s %s" % (line_id, what))
        return int(box.get_attribute("data-seq"))

    def field(self, element_id):
        return self.el(element_id).get_attribute("value")

    def log_text(self):
        return self.el("log").text

    def wait_log(self, text, css="", what=""):
        selector = "#log .l" + css
        wait_until(lambda: any(text in e.text for e in self.d.find_elements(By.CSS_SELECTOR, selector)),
                   "%r in the lab log %s" % (text, what))

    def rows(self, selector):
        return self.d.find_elements(By.CSS_SELECTOR, "#chart #rows " + selector)

    def error_text(self):
        return self.el("action-error").text + self.el("c-error").text


class PageTest(unittest.TestCase):
    def setUp(self):
        self.workbenches = []
        self.browsers = []

    def tearDown(self):
        for browser in self.browsers:
            browser.quit()
        for workbench in self.workbenches:
            workbench.stop()

    def start(self, *args, **kwargs):
        workbench = Workbench(*args, **kwargs)
        self.workbenches.append(workbench)
        return workbench

    def page(self, workbench):
        browser = new_browser()
        self.browsers.append(browser)
        return Page(browser, workbench.url)

    def leg_of(self, workbench, party):
        legs = [leg["leg"] for leg in workbench.api("GET", "/api/state")["legs"]
                if leg["party"] == party]
        self.assertTrue(legs, "no leg for " + party)
        return str(legs[-1])

    def assert_auth_run_drawn(self, page):
        page.wait_log("Bob is successfully authenticated to Alice", ".outcome")
        wait_until(lambda: len(page.rows(".row.arrow[data-type=MESSAGE]")) == 5,
                   "five MESSAGE arrows")
        ids = [r.get_attribute("data-id") for r in page.rows(".row.arrow[data-type=MESSAGE]")]
        self.assertEqual(ids, ["1", "2", "3", "4", "5"])
        self.assertEqual(len(page.rows(".row.mark.outcome")), 1)
        seqs = [r.get_attribute("data-seq") for r in page.rows(".row")]
        self.assertEqual(len(seqs), len(set(seqs)), "a row drawn twice")

    # ---- undisturbed, several pages, late pages ------------------------------

    def test_undisturbed_authentication_draws_five_arrows_and_the_outcome(self):
        workbench = self.start()
        page = self.page(workbench)
        page.run("authentication")
        self.assert_auth_run_drawn(page)
        self.assertNotIn("flag{", page.log_text())

    def test_two_pages_follow_one_run_and_a_late_page_catches_up(self):
        workbench = self.start("-run", "authentication")
        first, second = self.page(workbench), self.page(workbench)
        # A third page opens in the middle of the run, after message 2.
        wait_until(lambda: any(e.get("kind") == "line" and (e.get("record") or {}).get("id") == 2
                               for e in workbench.events()), "message 2")
        late = self.page(workbench)
        for page in (first, second, late):
            self.assert_auth_run_drawn(page)
        lab_lines = sum(1 for e in workbench.events() if e["kind"] in ("lab", "run"))
        for page in (first, second, late):
            self.assertEqual(len(page.d.find_elements(By.CSS_SELECTOR, "#log .l")), lab_lines)

    def test_composer_inject_reaches_the_named_party(self):
        workbench = self.start("-run", "authentication")
        page = self.page(workbench)
        page.wait_log("Bob is successfully authenticated to Alice")
        # As the server, straight to Bob's connection.
        page.choose("c-leg", self.leg_of(workbench, "Bob"))
        page.choose("c-dir", "to_party")
        page.type("c-id", "7")
        page.type("c-sender", "Eve")
        page.type("c-receiver", "Bob")
        page.type("c-content", "hello from the composer")
        page.click("c-inject")
        page.wait_log("[CLIENT BOB]", what="(Bob's client logs the line)")
        page.wait_log("hello from the composer")
        self.assertIn("Received message from Eve", page.log_text())
        self.assertEqual(len(page.rows(".row.fate-injected")), 1)

    # ---- the six flaws, through the page alone -------------------------------

    def test_authentication_flaw(self):
        # Bob's nonce goes back to him as Alice's message 3, and his message 4
        # back to him as Trent's message 5: Alice never encrypts.
        workbench = self.start()
        page = self.page(workbench)
        page.hold(workbench, party="Bob", direction="to_server", line_type="MESSAGE")
        page.run("authentication")
        page.wait_held(2)
        page.type("ed-id", "3")
        page.type("ed-sender", "Alice")
        page.type("ed-receiver", "Bob")
        page.click("btn-edit")
        page.wait_held(4)
        page.type("ed-id", "5")
        page.type("ed-sender", "Trent")
        page.type("ed-receiver", "Bob")
        page.click("btn-edit")
        page.wait_log("flag{", ".flag")
        page.wait_log("Congratulations", ".flag")
        self.assertEqual(len(page.rows(".row.mark.flag")), 2)
        self.assertGreaterEqual(len(page.rows(".row.fate-edited")), 2)
        if ARGS.screenshots:
            page.rows(".row.fate-edited")[-1].click()
            page.d.save_screenshot(os.path.join(ARGS.screenshots, "workbench-page.png"))

    def test_reflection_flaw(self):
        # Alice's challenge and her own answer, turned round to her.
        workbench = self.start()
        page = self.page(workbench)
        page.hold(workbench, party="Alice", direction="to_server", line_type="MESSAGE")
        page.run("reflection")
        for line_id in (1, 2):
            page.wait_held(line_id)
            page.type("ed-sender", "Bob")
            page.type("ed-receiver", "Alice")
            page.choose("ed-leg", self.leg_of(workbench, "Alice"))
            page.choose("ed-dir", "to_party")
            page.click("btn-redirect")
        page.wait_log("How is that possible?", ".outcome")
        self.assertEqual(len(page.rows(".row.fate-redirected")), 2)

    def test_parallel_flaw(self):
        # Message 1 asks Trent for Eve's key in Bob's name: a raw edit.
        workbench = self.start()
        page = self.page(workbench)
        page.hold(workbench, party="Alice", direction="to_server", line_id="1")
        page.run("parallel")
        page.wait_held(1)
        page.click("ed-mode-raw")
        raw = page.field("ed-raw")
        self.assertIn("Alice,Bob,", raw)
        page.type("ed-raw", raw.replace("Alice,Bob,", "Alice,Eve,"))
        page.key("e")  # focuses the editor; the button sends
        page.click("btn-edit")
        page.wait_log("This is not Bob's key", ".outcome")
        page.wait_log("How is that possible?")

    def test_sla_flaw(self):
        # Alice's nonce goes to Bob as a message 1 of hers; Bob's signed answer
        # reaches Alice as his message 3.
        workbench = self.start()
        page = self.page(workbench)
        page.hold(workbench, direction="to_server", line_id="2")
        page.run("sla")
        page.wait_held(2, "(Alice's)")
        na = page.field("ed-content").split(",")[0]
        self.assertTrue(na.isdigit(), na)
        page.choose("c-leg", self.leg_of(workbench, "Alice"))
        page.choose("c-dir", "to_server")
        page.type("c-id", "1")
        page.type("c-sender", "Alice")
        page.type("c-receiver", "Bob")
        page.type("c-content", na)
        page.click("c-inject")
        page.key("d")  # drops Alice's message 2
        page.wait_held(2, "(Bob's)")
        self.assertEqual(page.field("ed-sender"), "Bob")
        page.type("ed-id", "3")
        page.click("btn-edit")
        page.wait_log("flag{", ".flag")
        self.assertEqual(len(page.rows(".row.fate-dropped")), 1)

    def test_slke_flaw(self):
        # Every line Alice sends comes back to her as Bob's.
        workbench = self.start()
        page = self.page(workbench)
        page.hold(workbench, party="Alice", direction="to_server", line_type="MESSAGE")
        page.run("slke")
        box = page.el("inspector")
        done = set()
        deadline = time.monotonic() + 2 * TIMEOUT
        while "flag{" not in page.log_text():
            self.assertLess(time.monotonic(), deadline, "no flag; log:\n" + page.log_text())
            seq = box.get_attribute("data-seq")
            if box.get_attribute("data-held") == "1" and seq not in done:
                done.add(seq)
                page.type("ed-sender", "Bob")
                page.type("ed-receiver", "Alice")
                page.click("btn-edit")
            time.sleep(0.05)
        page.wait_log("flag{", ".flag")

    def test_mitm_flaw(self):
        # Alice's message 3 never reaches Bob; a made-up message 4, encrypted
        # in the scratchpad under a key of our own, ends her run.
        workbench = self.start()
        page = self.page(workbench)
        page.hold(workbench, direction="to_server", line_id="3")
        page.run("mitm")
        page.wait_held(3)
        page.type("p-key", "e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3")
        page.type("p-text", "Hello, Alice")
        page.click("p-encrypt")
        wait_until(lambda: "bytes" in page.el("p-result").text, "the scratchpad's result")
        page.click("p-to-editor")
        content = page.field("ed-content")
        self.assertTrue(content.endswith("="), content)
        page.type("ed-id", "4")
        page.type("ed-sender", "Bob")
        page.type("ed-receiver", "Alice")
        page.click("btn-edit")
        page.wait_log("flag{", ".flag")

    # ---- the chart of -chart, in a browser -----------------------------------

    def test_chart_of_a_transcript_parses_and_renders(self):
        workbench = self.start("-run", "authentication", ui=False)
        wait_until(lambda: b"Bob is successfully authenticated" in read(workbench.transcript),
                   "the outcome in the transcript")
        workbench.stop()
        svg_path = os.path.join(workbench.dir, "chart.svg")
        with open(svg_path, "wb") as out:
            subprocess.run([ARGS.proxy, "-chart", workbench.transcript], stdout=out, check=True,
                           timeout=30)
        root = ET.parse(svg_path).getroot()
        self.assertEqual(root.tag, SVG_NS + "svg")
        arrows = [g for g in root.iter(SVG_NS + "g")
                  if "arrow" in g.get("class", "").split() and g.get("data-type") == "MESSAGE"]
        self.assertEqual([g.get("data-id") for g in arrows], ["1", "2", "3", "4", "5"])
        self.assertEqual(sum(1 for g in root.iter(SVG_NS + "g")
                             if "outcome" in g.get("class", "").split()), 1)

        browser = new_browser(1000, 500)
        self.browsers.append(browser)
        browser.get("file://" + svg_path)
        drawn = browser.execute_script(
            "const s = document.documentElement; const b = s.getBBox();"
            "return [s.tagName, b.width, b.height, document.querySelectorAll('g.arrow').length]")
        self.assertEqual(drawn[0], "svg")
        self.assertGreater(drawn[1], 300)
        self.assertGreater(drawn[2], 200)
        self.assertGreaterEqual(drawn[3], 5)
        if ARGS.screenshots:
            browser.save_screenshot(os.path.join(ARGS.screenshots, "sequence-chart.png"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy", required=True)
    parser.add_argument("--lab", required=True)
    parser.add_argument("--screenshots", help="directory to save the README's images into")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
