"""Lists the test classes of end-to-end test modules, for CTest to run each on its own.

Usage: list_test_classes.py MODULE...

Prints one line per class that holds tests: MODULE.CLASS.  A class counts where
it is defined, so a base class imported from another module is not listed twice.
A module that cannot be imported is printed whole (MODULE), so that running it
shows the error instead of the module being lost.
"""

import importlib
import sys
import unittest


def test_classes(module_name):
    module = importlib.import_module(module_name)
    loader = unittest.TestLoader()
    for name, value in vars(module).items():
        if (isinstance(value, type) and issubclass(value, unittest.TestCase)
                and value.__module__ == module_name and loader.getTestCaseNames(value)):
            yield f"{module_name}.{name}"


def main(module_names):
    sys.dont_write_bytecode = True  # the source tree stays as it is
    for module_name in module_names:
        try:
            names = list(test_classes(module_name))
        except Exception as error:  # noqa: BLE001 - any failure to import keeps the module whole
            print(f"{module_name}: {error!r}", file=sys.stderr)
            names = [module_name]
        for name in names:
            print(name)


if __name__ == "__main__":
    main(sys.argv[1:])
