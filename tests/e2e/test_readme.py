"""What the README tells a contributor to install covers what CI installs."""

import re
import unittest

import harness


class ReadmeTest(unittest.TestCase):
    def test_the_one_install_line_holds_every_package_ci_installs(self):
        ci = (harness.source_dir() / ".ci" / "run").read_text()
        readme = (harness.source_dir() / "README.md").read_text()
        ci_list = re.search(r"^packages=\(([^)]*)\)", ci, re.M)
        readme_line = re.search(r"^    sudo apt-get install (.*)$", readme, re.M)
        self.assertIsNotNone(ci_list, ".ci/run has no packages=(...) list")
        self.assertIsNotNone(readme_line, "the README has no apt-get install line")
        listed = set(readme_line.group(1).split())
        self.assertEqual([p for p in ci_list.group(1).split() if p not in listed], [])


if __name__ == "__main__":
    unittest.main()
