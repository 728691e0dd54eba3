"""What the tests and tools read of velto's page, written once. Each function
takes a WebDriver session (webdriver.WebDriver) whose current frame is the
app's page."""

_NAMES = "return [...document.querySelectorAll('.device-name')].map(e => e.textContent)"
_STATUS_OF = """
  const item = [...document.querySelectorAll('.device-item')]
      .find(i => i.querySelector('.device-name').textContent === arguments[0]);
  return item ? item.querySelector('.device-status').textContent.trim() : null;
"""
# The first screen has gone: the page shows devices or says it found none.
_LISTED = ("return document.querySelector('.device-item, .device-list') !== null"
           " && !document.body.innerText.includes('Searching for Bluetooth devices')")


def device_names(driver):
    """The names of the listed devices, in the page's order."""
    return driver.execute(_NAMES)


def status(driver, name):
    """The status text of the device named `name`, or None when it is not listed."""
    return driver.execute(_STATUS_OF, name)


def listen_button(driver, name):
    """The Listen (or Stop) button of the device named `name`."""
    return driver.find(f"//div[contains(@class,'device-item')][.//span[@class='device-name' and text()='{name}']]"
                       "//button[contains(@class,'listen-btn')]")


def device_list_shown(driver):
    return driver.execute(_LISTED)


_MARKED = """
  const item = document.querySelector('.device-item.active');
  return item ? item.querySelector('.device-name').textContent : null;
"""


def marked(driver):
    """The name of the device the page shows as listening, or None."""
    return driver.execute(_MARKED)
