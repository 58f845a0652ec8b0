"""The page of a timeline (--html) in a real browser: Debian's chromium,
headless, driven by selenium (Debian's python3-selenium, on /usr/bin/python3).
Skipped where either is missing.

PAGE_SHOTS, when set, names a directory where a screenshot of each page goes."""

import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pinned  # noqa: E402
from forklanes import html  # noqa: E402

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


def browser(directory):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={directory}/profile",
                 "--window-size=1280,800"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


@unittest.skipUnless(webdriver and CHROMIUM and DRIVER, "no chromium, chromedriver or selenium")
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        cls.driver = browser(cls.directory)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.directory, ignore_errors=True)

    def load(self, fixture, command):
        drawing = pinned.drawing_of(fixture)
        path = os.path.join(self.directory, fixture + ".html")
        with open(path, "w", encoding="utf-8") as file:
            file.write(html.render(drawing, command))
        self.driver.get_log("performance")  # what came before
        self.driver.get("file://" + path)
        shots = os.environ.get("PAGE_SHOTS")
        if shots:
            self.driver.save_screenshot(os.path.join(shots, fixture + ".png"))
        return drawing, path

    def requests(self):
        sent = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                sent.append(message["params"]["request"]["url"])
        return sent

    def test_a_lane_per_process_and_nothing_fetched(self):
        drawing, path = self.load("pipe_exec", ["./pipe_exec"])
        self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"],
                         [])
        self.assertEqual(self.requests(), ["file://" + path])
        titles = self.driver.find_elements(By.CSS_SELECTOR, ".lane-title")
        self.assertEqual({t.get_attribute("data-pid") for t in titles},
                         {str(pid) for pid in drawing.model.processes})
        self.assertIn("./pipe_exec", self.driver.find_element(By.TAG_NAME, "h1").text)
        self.assertTrue(any("pipe_exec → ls" in t.text for t in titles))

    def test_hovering_a_call_shows_it_as_strace_printed_it(self):
        self.load("pipe_exec", ["./pipe_exec"])
        cell = next(c for c in self.driver.find_elements(By.CSS_SELECTOR, ".cell[data-call]")
                    if "pipe2" in c.text)
        ActionChains(self.driver).move_to_element(cell).perform()
        tip = self.driver.find_element(By.ID, "tip")
        self.assertTrue(tip.is_displayed())
        self.assertRegex(tip.text, r"^pipe2\(\[3<pipe:\[\d+\]>, 4<pipe:\[\d+\]>\], 0\) = 0$")

    def test_a_click_opens_the_folded_start_up(self):
        self.load("subprocess", ["/usr/bin/python3", "-c", "import subprocess"])
        calls = self.driver.find_element(By.ID, "calls")
        self.assertFalse(calls.is_displayed())
        startup = next(c for c in self.driver.find_elements(By.CSS_SELECTOR, ".folded")
                       if "start-up" in c.text and "python" in c.text)
        startup.click()
        self.assertTrue(calls.is_displayed())
        self.assertIn("__pycache__", calls.text)
        self.assertGreater(len(calls.text.splitlines()), 20)

    def test_eight_processes_fit_a_1280_by_800_window(self):
        self.load("background", ["sh", "-c", "for i in 1 2 3 4 5 6 7; do sleep 0.2 & done; wait"])
        lanes = {t.get_attribute("x") for t in
                 self.driver.find_elements(By.CSS_SELECTOR, ".lane-title")}
        self.assertEqual(len(lanes), 8)
        width = self.driver.execute_script("return document.documentElement.scrollWidth")
        inner = self.driver.execute_script("return window.innerWidth")
        self.assertLessEqual(width, inner)

    def test_a_thread_s_call_keeps_its_result_when_cut(self):
        # Cut as the text view cuts it: the bytes give way, the result and
        # the closing quote stay.
        self.load("threads", ["./threads"])
        cells = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR,
                                                           '.cell[data-kind="call"]')
                 if c.text.startswith("[")]
        self.assertEqual(len(cells), 2, cells)
        for text in cells:
            self.assertRegex(text, r'^\[\d+\] write fd 1 \S+, \d+ → \d+ "[^"]*"$')

    def test_bytes_that_stay_in_a_lane_pass_beside_its_cells_from_the_write(self):
        self.load("thread_pipe", ["./thread_pipe"])
        flow = self.driver.find_element(By.CSS_SELECTOR, ".flow")
        cells = self.driver.find_elements(By.CSS_SELECTOR, ".cell rect")
        right = max(c.rect["x"] + c.rect["width"] for c in cells)
        self.assertGreaterEqual(flow.rect["x"], right - 1)
        count = self.driver.find_element(By.CSS_SELECTOR, ".flow-count")
        self.assertEqual(count.text, "16")
        self.assertGreaterEqual(count.rect["x"], right)
        # From where the write began, before the read returned, down to that read.
        texts = {c.text: c.rect for c in self.driver.find_elements(By.CSS_SELECTOR, ".cell")}
        began = next(r for t, r in texts.items() if "write fd 4" in t and t.endswith("…"))
        read = next(r for t, r in texts.items() if t.startswith("… read → 16"))
        self.assertGreaterEqual(flow.rect["y"], began["y"])
        self.assertLessEqual(flow.rect["y"] + flow.rect["height"], read["y"] + read["height"])


if __name__ == "__main__":
    unittest.main()
