// SPDX-License-Identifier: GPL-2.0
/*
 * I2C bus over the Mozavin USB-to-I2C adapter (USB HID 0451:3411).
 *
 * The adapter carries one piece of at most six bytes per HID report
 * exchange: the host sends the output report [0, address byte, length,
 * data...], and the adapter answers with one input report whose status
 * byte has bit 0 set when the piece failed; a read's bytes follow from the
 * third byte after the report id. Each piece is a whole bus transaction
 * with its own start and stop, so one i2c_msg is one piece and the bus has
 * no repeated start.
 *
 * The hidraw node stays, so user-space programs can still reach the
 * adapter beside this driver.
 */

#include <linux/completion.h>
#include <linux/hid.h>
#include <linux/hidraw.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/spinlock.h>

#define MOZAVIN_VENDOR_ID	0x0451
#define MOZAVIN_PRODUCT_ID	0x3411

/* Output report, report id byte counted. */
#define OUT_ADDRESS		1
#define OUT_LENGTH		2
#define OUT_DATA		3
/*
 * Input report as raw_event gets it: an unnumbered report comes without
 * its id byte, so the status is byte 0 and a read's data starts at byte 2.
 */
#define IN_STATUS		0
#define IN_DATA			2
#define STATUS_FAILED		0x01

/* The most data bytes one exchange carries. */
#define PIECE_MAX		6
/* Header bytes of either report, id byte included. */
#define REPORT_HEADER		3

struct mozavin_i2c {
	struct hid_device *hdev;
	struct i2c_adapter adap;
	struct i2c_adapter_quirks quirks;
	unsigned int out_len;	/* output report length with its id byte */
	unsigned int in_len;	/* input report length with its id byte */
	u8 *out_buf;		/* kmalloc'ed: USB may DMA from it */

	/* Shared with raw_event, which may run in interrupt context. */
	spinlock_t lock;
	struct completion answered;
	bool waiting;		/* a piece waits for its answer */
	bool late;		/* a piece timed out; its answer may still come */
	bool gone;		/* the device is being removed */
	int answer_size;	/* bytes the answer had */
	u8 answer[IN_DATA + PIECE_MAX];
};

static int mozavin_raw_event(struct hid_device *hdev, struct hid_report *report,
			     u8 *data, int size)
{
	struct mozavin_i2c *dev = hid_get_drvdata(hdev);
	unsigned long flags;
	int ret = 0;

	if (!dev || report->type != HID_INPUT_REPORT)
		return 0;

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->waiting) {
		dev->answer_size = size;
		memcpy(dev->answer, data, min_t(int, size, sizeof(dev->answer)));
		dev->waiting = false;
		complete(&dev->answered);
		ret = -EALREADY;
	} else if (dev->late) {
		/* The answer of a piece that timed out: drop it. */
		dev->late = false;
		complete(&dev->answered);
		ret = -EALREADY;
	}
	spin_unlock_irqrestore(&dev->lock, flags);

	/*
	 * A negative value keeps the answers of this driver's pieces from
	 * hidraw readers, who would take them for answers of their own.
	 */
	return ret;
}

static long mozavin_timeout(struct mozavin_i2c *dev)
{
	return max_t(long, dev->adap.timeout, 1);
}

/*
 * The protocol has no sequence number. After a time-out, give the late
 * answer one more time-out to arrive and drop it, so that it is not taken
 * for the answer of the next piece.
 */
static int mozavin_drain_late(struct mozavin_i2c *dev)
{
	unsigned long flags;
	bool late;
	long left;
	int ret;

	spin_lock_irqsave(&dev->lock, flags);
	ret = dev->gone ? -ENODEV : 0;
	late = dev->late;
	if (!ret && late)
		reinit_completion(&dev->answered);
	spin_unlock_irqrestore(&dev->lock, flags);
	if (ret || !late)
		return ret;

	left = wait_for_completion_killable_timeout(&dev->answered,
						    mozavin_timeout(dev));

	spin_lock_irqsave(&dev->lock, flags);
	/* An answer that took that long is taken as lost. */
	if (left >= 0)
		dev->late = false;
	spin_unlock_irqrestore(&dev->lock, flags);
	return left < 0 ? -EINTR : 0;
}

static int mozavin_send(struct mozavin_i2c *dev)
{
	struct hid_device *hdev = dev->hdev;
	int ret;

	/*
	 * As hidraw does: SET_REPORT where there is no interrupt OUT endpoint
	 * (the low-level driver then answers -ENOSYS).
	 */
	if (!(hdev->quirks & HID_QUIRK_NO_OUTPUT_REPORTS_ON_INTR_EP)) {
		ret = hid_hw_output_report(hdev, dev->out_buf, dev->out_len);
		if (ret != -ENOSYS)
			return ret < 0 ? ret : 0;
	}
	ret = hid_hw_raw_request(hdev, 0, dev->out_buf, dev->out_len,
				 HID_OUTPUT_REPORT, HID_REQ_SET_REPORT);
	return ret < 0 ? ret : 0;
}

/* Sends one piece and waits for its answer; returns 0 or a negative errno. */
static int mozavin_exchange(struct mozavin_i2c *dev)
{
	unsigned long flags;
	long left = 0;
	int ret;

	ret = mozavin_drain_late(dev);
	if (ret)
		return ret;

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->gone) {
		spin_unlock_irqrestore(&dev->lock, flags);
		return -ENODEV;
	}
	reinit_completion(&dev->answered);
	dev->waiting = true;
	spin_unlock_irqrestore(&dev->lock, flags);

	ret = mozavin_send(dev);
	if (!ret)
		left = wait_for_completion_killable_timeout(&dev->answered,
							    mozavin_timeout(dev));

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->gone) {
		ret = -ENODEV;
	} else if (!ret && dev->waiting) {
		dev->late = true;
		ret = left < 0 ? -EINTR : -ETIMEDOUT;
	}
	dev->waiting = false;
	spin_unlock_irqrestore(&dev->lock, flags);

	if (ret == -ETIMEDOUT)
		hid_dbg(dev->hdev, "no answer within %u ms\n",
			jiffies_to_msecs(mozavin_timeout(dev)));
	return ret;
}

/* One message is one piece. */
static int mozavin_piece(struct mozavin_i2c *dev, struct i2c_msg *msg)
{
	const bool read = msg->flags & I2C_M_RD;
	int ret;

	if (msg->flags & ~(I2C_M_RD | I2C_M_STOP | I2C_M_DMA_SAFE))
		return -EOPNOTSUPP;
	/* The i2c core checks the lengths against the quirks already. */
	if (!msg->len || msg->len > (read ? dev->quirks.max_read_len
					  : dev->quirks.max_write_len))
		return -EOPNOTSUPP;

	memset(dev->out_buf, 0, dev->out_len);
	dev->out_buf[OUT_ADDRESS] = i2c_8bit_addr_from_msg(msg);
	dev->out_buf[OUT_LENGTH] = msg->len;
	if (!read)
		memcpy(dev->out_buf + OUT_DATA, msg->buf, msg->len);

	ret = mozavin_exchange(dev);
	if (ret)
		return ret;

	if (dev->answer_size <= IN_STATUS)
		return -EPROTO;
	if (dev->answer[IN_STATUS] & STATUS_FAILED)
		return -ENXIO;
	if (read) {
		if (dev->answer_size < IN_DATA + msg->len)
			return -EPROTO;
		memcpy(msg->buf, dev->answer + IN_DATA, msg->len);
	}
	return 0;
}

static int mozavin_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	struct mozavin_i2c *dev = i2c_get_adapdata(adap);
	int i, ret;

	for (i = 0; i < num; i++) {
		ret = mozavin_piece(dev, &msgs[i]);
		if (ret)
			return ret;
	}
	return num;
}

/*
 * What the i2c core can build from messages of at most six bytes, each with
 * its own stop: no quick command (a zero-length message), no PEC (it would
 * span transactions that the adapter keeps apart), no 10-bit addresses.
 */
static u32 mozavin_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C |
	       (I2C_FUNC_SMBUS_EMUL & ~(I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_PEC));
}

static const struct i2c_algorithm mozavin_algorithm = {
	.master_xfer = mozavin_xfer,
	.functionality = mozavin_functionality,
};

/* The longest report of a kind in bytes, with the report id byte. */
static unsigned int mozavin_report_len(struct hid_device *hdev,
				       enum hid_report_type type)
{
	struct hid_report_enum *reports = &hdev->report_enum[type];
	struct hid_report *report;
	unsigned int len = 0;

	list_for_each_entry(report, &reports->report_list, list)
		len = max_t(unsigned int, len, DIV_ROUND_UP(report->size, 8) + 1);
	return len;
}

static int mozavin_check_reports(struct mozavin_i2c *dev)
{
	struct hid_device *hdev = dev->hdev;

	if (hdev->report_enum[HID_INPUT_REPORT].numbered ||
	    hdev->report_enum[HID_OUTPUT_REPORT].numbered) {
		hid_err(hdev, "refused: the reports are numbered, the adapter's are not\n");
		return -EINVAL;
	}
	dev->in_len = mozavin_report_len(hdev, HID_INPUT_REPORT);
	dev->out_len = mozavin_report_len(hdev, HID_OUTPUT_REPORT);
	if (dev->in_len <= REPORT_HEADER || dev->out_len <= REPORT_HEADER) {
		hid_err(hdev,
			"refused: input report %u bytes, output report %u bytes; a piece needs at least %u each\n",
			dev->in_len, dev->out_len, REPORT_HEADER + 1);
		return -EMSGSIZE;
	}

	/* Pieces shrink to what the reports hold, at most six bytes. */
	dev->quirks.flags = I2C_AQ_NO_ZERO_LEN | I2C_AQ_NO_REP_START;
	dev->quirks.max_read_len = min_t(unsigned int, PIECE_MAX,
					 dev->in_len - REPORT_HEADER);
	dev->quirks.max_write_len = min_t(unsigned int, PIECE_MAX,
					  dev->out_len - REPORT_HEADER);
	return 0;
}

static void mozavin_name_adapter(struct mozavin_i2c *dev)
{
	struct hid_device *hdev = dev->hdev;
	struct hidraw *hidraw = hdev->hidraw;

	if ((hdev->claimed & HID_CLAIMED_HIDRAW) && hidraw)
		snprintf(dev->adap.name, sizeof(dev->adap.name),
			 "mozavin hidraw%u %s", hidraw->minor, hdev->phys);
	else
		snprintf(dev->adap.name, sizeof(dev->adap.name), "mozavin %s",
			 hdev->phys);
}

static int mozavin_probe(struct hid_device *hdev, const struct hid_device_id *id)
{
	struct mozavin_i2c *dev;
	int ret;

	dev = devm_kzalloc(&hdev->dev, sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return -ENOMEM;
	dev->hdev = hdev;
	spin_lock_init(&dev->lock);
	init_completion(&dev->answered);

	ret = hid_parse(hdev);
	if (ret) {
		hid_err(hdev, "cannot parse the report descriptor: %d\n", ret);
		return ret;
	}
	ret = mozavin_check_reports(dev);
	if (ret)
		return ret;

	dev->out_buf = kzalloc(dev->out_len, GFP_KERNEL);
	if (!dev->out_buf)
		return -ENOMEM;
	hid_set_drvdata(hdev, dev);

	ret = hid_hw_start(hdev, HID_CONNECT_HIDRAW);
	if (ret) {
		hid_err(hdev, "cannot start the device: %d\n", ret);
		goto err_free;
	}
	ret = hid_hw_open(hdev);
	if (ret) {
		hid_err(hdev, "cannot open the device: %d\n", ret);
		goto err_stop;
	}
	/* The bus may be used as soon as it is added, before probe returns. */
	hid_device_io_start(hdev);

	dev->adap.owner = THIS_MODULE;
	dev->adap.algo = &mozavin_algorithm;
	dev->adap.quirks = &dev->quirks;
	dev->adap.dev.parent = &hdev->dev;
	mozavin_name_adapter(dev);
	i2c_set_adapdata(&dev->adap, dev);
	ret = i2c_add_adapter(&dev->adap);
	if (ret) {
		hid_err(hdev, "cannot add the I2C bus: %d\n", ret);
		goto err_close;
	}

	hid_info(hdev, "I2C bus %s \"%s\", at most %u bytes written and %u read per message\n",
		 dev_name(&dev->adap.dev), dev->adap.name,
		 dev->quirks.max_write_len, dev->quirks.max_read_len);
	return 0;

err_close:
	hid_device_io_stop(hdev);
	hid_hw_close(hdev);
err_stop:
	hid_hw_stop(hdev);
err_free:
	hid_set_drvdata(hdev, NULL);
	kfree(dev->out_buf);
	return ret;
}

static void mozavin_remove(struct hid_device *hdev)
{
	struct mozavin_i2c *dev = hid_get_drvdata(hdev);
	unsigned long flags;

	/* Wake a piece that waits; every later one fails at once. */
	spin_lock_irqsave(&dev->lock, flags);
	dev->gone = true;
	complete_all(&dev->answered);
	spin_unlock_irqrestore(&dev->lock, flags);

	/* Waits until no program holds the bus's /dev/i2c-N open. */
	i2c_del_adapter(&dev->adap);
	hid_hw_close(hdev);
	hid_hw_stop(hdev);
	kfree(dev->out_buf);
}

static const struct hid_device_id mozavin_devices[] = {
	{ HID_USB_DEVICE(MOZAVIN_VENDOR_ID, MOZAVIN_PRODUCT_ID) },
	{ }
};
MODULE_DEVICE_TABLE(hid, mozavin_devices);

static struct hid_driver mozavin_driver = {
	.name = "hid-mozavin",
	.id_table = mozavin_devices,
	.probe = mozavin_probe,
	.remove = mozavin_remove,
	.raw_event = mozavin_raw_event,
};
module_hid_driver(mozavin_driver);

MODULE_DESCRIPTION("I2C bus over the Mozavin USB-to-I2C adapter");
MODULE_LICENSE("GPL");
